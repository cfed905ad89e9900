// Word lists (order of overloads, aliases, shared words), destinations and constant words.
#include "expr/expr_items.h"

#include <gtest/gtest.h>

#include <cstring>

#include "expr/expr_errors.h"

namespace dbf {
namespace {

std::shared_ptr<TFunction> MakeOperator(const char* name, const char* types) {
  return std::make_shared<TFunction>(name, types, rkInteger, nullptr, 40);
}

// Finds by the full name and by the alias, whatever the ASCII case, and only whole words:
// "UPPERCAS" and "UPP" are prefixes and miss, and Lookup answers nullptr for a word that is not
// there.
TEST(ExpressListTest, FindsByNameOrAliasInAnyAsciiCase) {
  TExpressList list;
  list.Insert(MakeOperator("AND", "BB"));
  list.Insert(std::make_shared<TFunction>("UPPERCASE", "UPPER", "S", 1, rkString, nullptr, ""));
  list.Insert(MakeOperator("OR", "BB"));
  int expected = -1;
  // The index of the full name is the reference: every spelling of the alias must land on this
  // same slot.
  ASSERT_TRUE(list.Find("UPPERCASE", expected));
  for (const char* key : {"upper", "Upper", "UPPERCASE", "uppercase", "UpperCase"}) {
    int index = -1;
    EXPECT_TRUE(list.Find(key, index)) << key;
    EXPECT_EQ(index, expected) << key;
  }
  int index = -1;
  EXPECT_FALSE(list.Find("UPPERCAS", index));
  EXPECT_FALSE(list.Find("UPP", index));
  EXPECT_EQ(list.Lookup("lower"), nullptr);
}

// Words of equal name stay side by side, with the last inserted first (c, b, a). InsertAll copies
// them in that order, and each insertion goes in front again, so the second list holds a, b, c.
TEST(ExpressListTest, LastInsertedOfEqualNamesComesFirstAndCopyRestoresOrder) {
  auto a = MakeOperator("+", "II");
  auto b = MakeOperator("+", "FF");
  auto c = MakeOperator("+", "LL");
  TExpressList first;
  first.Insert(MakeOperator("-", "II"));
  first.Insert(a);
  first.Insert(b);
  first.Insert(c);
  first.Insert(MakeOperator("*", "II"));
  // Lookup finds the first word of the run of equal names, and the other overloads follow it
  // directly.
  const int at = first.IndexOf(first.Lookup("+"));
  ASSERT_GE(at, 0);
  EXPECT_EQ(first.Item(at), c.get());
  EXPECT_EQ(first.Item(at + 1), b.get());
  EXPECT_EQ(first.Item(at + 2), a.get());

  TExpressList second;
  second.InsertAll(first);
  const int at2 = second.IndexOf(second.Lookup("+"));
  EXPECT_EQ(second.Item(at2), a.get());
  EXPECT_EQ(second.Item(at2 + 1), b.get());
  EXPECT_EQ(second.Item(at2 + 2), c.get());
  // Two, one for each list that holds a: RefCount counts the lists, not the local shared_ptr.
  EXPECT_EQ(a->RefCount(), 2u);
}

// Removing through the alias drops both spellings from that list only. The word lives on while
// another list holds it, and DisposeAll lets go of the last holder.
TEST(ExpressListTest, WordRemovedFromOneListLivesOnInTheOther) {
  std::weak_ptr<TExprWord> watch;
  TExpressList kept;
  {
    TExpressList dropped;
    auto word = std::make_shared<TFunction>("LOWERCASE", "LOWER", "S", 1, rkString, nullptr, "");
    watch = word;
    dropped.Insert(word);
    kept.Insert(word);
    word.reset();
    EXPECT_EQ(watch.lock()->RefCount(), 2u);
    dropped.Remove(dropped.Lookup("LOWER"));
    EXPECT_EQ(dropped.Lookup("LOWER"), nullptr);
    EXPECT_EQ(dropped.Lookup("LOWERCASE"), nullptr);
    EXPECT_EQ(watch.lock()->RefCount(), 1u);
  }
  ASSERT_FALSE(watch.expired());
  EXPECT_NE(kept.Lookup("lower"), nullptr);
  kept.DisposeAll();
  EXPECT_TRUE(watch.expired());
}

// Names compare without case, so "x" replaces "X": the count stays 1 and the old word has no list
// left.
TEST(ExpressListTest, InsertReplacingDropsTheWordOfEqualName) {
  TExpressList list;
  auto old = MakeOperator("X", "I");
  list.Insert(old);
  auto replacement = MakeOperator("x", "F");
  list.InsertReplacing(replacement);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Lookup("X"), replacement.get());
  EXPECT_EQ(old->RefCount(), 0u);
}

// Only ASCII letters are folded: 'z' becomes 'Z' (0x5A), which sorts before '[' (0x5B), while the
// bytes 0xE9 and 0xC9 stay apart. A name that is a prefix of another sorts first.
TEST(ExpressListTest, NamesFoldOnlyAsciiLetters) {
  EXPECT_EQ(CompareWordNames("name_1", "NAME_1"), 0);
  EXPECT_NE(CompareWordNames("\xE9", "\xC9"), 0);  // é and É in a Latin code page
  EXPECT_LT(CompareWordNames("A", "AB"), 0);
  EXPECT_GT(CompareWordNames("[", "z"), 0);  // '[' after 'Z' once z is mapped to Z
}

// Without the exact flag the new size is the next multiple of 32 strictly above the request: 33
// and 63 give 64, 64 gives 96 and 0 gives 32. pos and the bytes already written are kept. With the
// flag the size is the request itself (40).
TEST(DynamicTypeTest, GrowsToTheNextMultipleOf32Above) {
  const struct {
    size_t requested;
    int32_t expected;
  } cases[] = {{32, 64}, {33, 64}, {63, 64}, {64, 96}, {0, 32}};
  for (const auto& c : cases) {
    ExprBuffer buffer(32);
    std::memcpy(buffer.Begin(), "keep", 4);
    buffer.pos = 3;
    TDynamicType(&buffer).Grow(c.requested, false);
    EXPECT_EQ(buffer.size, c.expected) << c.requested;
    EXPECT_EQ(buffer.pos, 3);
    EXPECT_EQ(std::string(buffer.Begin(), 4), "keep");
  }
  ExprBuffer exact(32);
  TDynamicType(&exact).Grow(40, true);
  EXPECT_EQ(exact.size, 40);
}

// 30 bytes into a 32-byte buffer still grow it to 64. A zero byte is written after the text, and
// pos stays at the end of the text, so the next append overwrites that zero.
TEST(DynamicTypeTest, AppendTextKeepsRoomForTheZeroByte) {
  ExprBuffer buffer(32);
  TDynamicType dest(&buffer);
  const std::string text(30, 'x');
  dest.AppendText(text.data(), text.size());
  EXPECT_EQ(buffer.size, 64);
  EXPECT_EQ(buffer.pos, 30);
  EXPECT_EQ(buffer.Begin()[30], '\0');
  dest.AppendText("yz", 2);
  EXPECT_EQ(buffer.Text(), text + "yz");
}

// One outer pair of equal quotes is removed, and a single quote counts as both ends ("'" gives
// ""). Inner quotes stay ("'a'b'" gives a'b), and mismatched or unclosed quotes leave the text as
// it is. Name always keeps the text as written.
TEST(ConstantTest, StringLiteralLosesOneEnclosingPairOfEqualQuotes) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"'abc'", "abc"},     {"\"abc\"", "abc"}, {"'", ""}, {"''", ""},       {"'abc", "'abc"},
      {"'abc\"", "'abc\""}, {"abc", "abc"},     {"", ""},  {"'a'b'", "a'b"},
  };
  for (const auto& c : cases) {
    TStringConstant constant(c.text);
    EXPECT_EQ(constant.Value(), c.value) << c.text;
    EXPECT_EQ(constant.Name(), c.text);
  }
}

// Empty text reads as 0 and a leading dot is allowed. A lone dot, a bare exponent, an overflowing
// exponent, hex floats, inf, nan and a second dot each throw.
TEST(ConstantTest, FloatFromTextRejectsWhatIsNoNumber) {
  EXPECT_DOUBLE_EQ(TFloatConstant("x", "1.5e3").Value(), 1500.0);
  EXPECT_DOUBLE_EQ(TFloatConstant("x", "").Value(), 0.0);
  EXPECT_DOUBLE_EQ(TFloatConstant("x", ".25").Value(), 0.25);
  for (const char* bad : {".", "1.0e", "1.0e999", "0x1p3", "inf", "1.2.3", "nan"}) {
    EXPECT_THROW(TFloatConstant("x", bad), EParserException) << bad;
  }
}

// An operator needs every type letter, so its minimum and maximum are both the letter count. For a
// function the fourth argument is the minimum, and -1 means all letters are required. Both forms
// refuse a seventh letter.
TEST(FunctionWordTest, ArgumentCountsAndTheSixArgumentLimit) {
  TFunction op("-", "FI", rkFloat, nullptr, 40);
  EXPECT_TRUE(op.IsOperator());
  EXPECT_EQ(op.MinArgs(), 2);
  EXPECT_EQ(op.MaxArgs(), 2);
  TFunction all("F", "", "SII", -1, rkString, nullptr, "");
  EXPECT_EQ(all.MinArgs(), 3);
  TFunction optional("F", "", "FII", 1, rkString, nullptr, "");
  EXPECT_FALSE(optional.IsOperator());
  EXPECT_EQ(optional.MinArgs(), 1);
  EXPECT_EQ(optional.MaxArgs(), 3);
  TFunction six("F", "", "IIIIII", 1, rkString, nullptr, "");
  EXPECT_EQ(six.MaxArgs(), 6);
  try {
    TFunction seven("F", "", "IIIIIII", 1, rkString, nullptr, "");
    FAIL() << "seven argument letters accepted";
  } catch (const EParserException& e) {
    EXPECT_STREQ(e.what(), "Too many arguments");
  }
  EXPECT_THROW(TFunction("+", "IIIIIII", rkInteger, nullptr, 40), EParserException);
}

// Without a length a string variable reads zero-terminated text (FixedLength -1); with one,
// LengthRef points at that length. Only constants and variables are value words, and only
// variables vary.
TEST(VariableWordTest, ValueWordsAreConstantsAndVariablesOnly) {
  const char* text = "x";
  int32_t i = 0;
  TStringVariable zeroTerminated("S", &text);
  TStringVariable fixed("R", &text, 10);
  EXPECT_EQ(zeroTerminated.FixedLength(), -1);
  EXPECT_EQ(fixed.FixedLength(), 10);
  EXPECT_EQ(*static_cast<const int32_t*>(fixed.LengthRef()), 10);
  EXPECT_TRUE(zeroTerminated.IsValueWord());
  EXPECT_TRUE(fixed.IsValueWord());
  EXPECT_TRUE(TIntegerVariable("I", &i).IsValueWord());
  EXPECT_TRUE(TIntegerConstant(5).IsValueWord());
  EXPECT_EQ(TIntegerConstant(-5).Name(), "-5");
  EXPECT_FALSE(TLeftBracket().IsValueWord());
  EXPECT_FALSE(TComma().IsValueWord());
  EXPECT_FALSE(TFunction("F", "", "S", 1, rkString, nullptr, "").IsValueWord());
  EXPECT_TRUE(zeroTerminated.Varies());
  EXPECT_FALSE(TIntegerConstant(5).Varies());
}

}  // namespace
}  // namespace dbf
