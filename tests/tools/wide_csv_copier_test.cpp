/*
 * Checks the wide CSV copy against a plain byte-by-byte reference. Expected builds the line a
 * record must give, or no line when it must be refused. The first test fills 2000 random records
 * per layout and compares both Copy, one record at a time, and CopyLines, in runs, with that
 * reference. The second test checks that Usable is false for layouts the copy cannot hold. Both
 * tests skip when even a one-byte layout is not usable.
 */
#include "tools/wide_csv_copier.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using dbftool::WideCsvCopier;
using Fields = std::vector<WideCsvCopier::Field>;

// A layout to test; an empty field list stands for eleven C(10) fields that the test fills in.
struct Case {
  const char* title;
  Fields fields;
  size_t recordSize;
};

// A one-byte field in a two-byte record fits every limit the tests exercise, so false here is
// taken to mean the CPU cannot run the copy.
bool CpuHasTheCopy() {
  return WideCsvCopier({{1, 1}}, 2).Usable();
}

// What the copy must give: each field without its trailing blanks, commas between; nothing
// when a field byte is outside 0x20..0x7E, a comma or a quote, or a field's text begins with a
// blank.
std::optional<std::string> Expected(const std::vector<uint8_t>& record, const Fields& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string text(record.begin() + fields[i].offset,
                     record.begin() + fields[i].offset + fields[i].size);
    for (const char c : text)
      if (c < 0x20 || c > 0x7E || c == ',' || c == '"') return std::nullopt;
    // An all-blank field gives npos, and npos + 1 wraps to 0, so the whole text is erased and the
    // field becomes empty, which is accepted.
    text.erase(text.find_last_not_of(' ') + 1);
    // A blank left in front after trimming means the text began with a blank, and the copy must
    // refuse it.
    if (!text.empty() && text[0] == ' ') return std::nullopt;
    line += (i ? "," : "") + text;
  }
  return line;
}

TEST(WideCsvCopier, CopiesEveryLayoutThatFitsAsThePlainReadingDoes) {
  if (!CpuHasTheCopy()) GTEST_SKIP() << "this CPU lacks AVX-512 VBMI2: the wide copy is not used";
  const std::vector<Case> cases = {
      {"eleven C(10)", {}, 111},
      {"one byte", {{1, 1}}, 2},
      {"a record under 64 bytes", {{1, 3}, {4, 2}}, 6},
      {"a field across the 64th byte", {{1, 50}, {51, 30}}, 81},
      {"128 bytes of output", {{1, 63}, {64, 63}}, 127},
      {"columns out of order, bytes between", {{20, 5}, {1, 8}, {30, 11}}, 45},
      {"a long record, fields in its first 128 bytes", {{100, 20}, {1, 9}}, 300},
  };
  // A fixed seed makes a failing record repeat on every run.
  std::mt19937 random(11);
  for (Case c : cases) {
    SCOPED_TRACE(c.title);
    if (c.fields.empty())
      for (uint32_t f = 0; f < 11; ++f) c.fields.push_back({1 + f * 10, 10});
    const WideCsvCopier copier(c.fields, c.recordSize);
    ASSERT_TRUE(copier.Usable());
    // The records one after another in one allocation exactly as long: a read past it is
    // caught.
    constexpr size_t kRecords = 2000;
    std::vector<uint8_t> block(kRecords * c.recordSize, ' ');
    std::vector<std::optional<std::string>> expected;
    for (size_t r = 0; r < kRecords; ++r) {
      uint8_t* record = &block[r * c.recordSize];
      for (const auto& field : c.fields) {
        // Each field gets 0 to size bytes; the rest stays blank from the fill.
        const uint32_t length = random() % (field.size + 1);
        for (uint32_t k = 0; k < length; ++k) {
          // 300 of 400 picks are letters and 90 are blanks; the last 10 pick from a short table
          // that holds bytes the reference refuses.
          const unsigned pick = random() % 400;
          record[field.offset + k] = pick < 300   ? uint8_t('a' + pick % 26)
                                     : pick < 390 ? ' '
                                                  : uint8_t(",\"\x7f\x1f\xe9\t~!\0 "[pick - 390]);
        }
      }
      expected.push_back(Expected(std::vector<uint8_t>(record, record + c.recordSize), c.fields));
    }
    // One record at a time.
    for (size_t r = 0; r < kRecords; ++r) {
      std::vector<char> out(WideCsvCopier::kRoom);
      const char* end = copier.Copy(&block[r * c.recordSize], out.data());
      // Copy returns null exactly for the records the reference refuses.
      ASSERT_EQ(end != nullptr, expected[r].has_value()) << r;
      if (end != nullptr) {
        ASSERT_EQ(std::string(out.data(), size_t(end - out.data())), *expected[r]) << r;
      }
    }
    // Lines of runs, as the dump writes them: each run stops at a refused record or where the
    // room ends (here after about 20 lines).
    std::vector<char> out(20 * 40 + WideCsvCopier::kRoom);
    for (size_t r = 0; r < kRecords;) {
      char* at = out.data();
      const size_t done = copier.CopyLines(&block[r * c.recordSize], kRecords - r, c.recordSize,
                                           "\r\n", at, out.data() + out.size());
      std::string lines;
      for (size_t k = r; k < r + done; ++k) {
        ASSERT_TRUE(expected[k].has_value()) << k;
        lines += *expected[k] + "\r\n";
      }
      ASSERT_EQ(std::string(out.data(), size_t(at - out.data())), lines) << r;
      // CopyLines may stop short only at a refused record or when less than kRoom of output is
      // left.
      const bool roomLeft = out.data() + out.size() - at >= ptrdiff_t(WideCsvCopier::kRoom);
      if (r + done < kRecords && roomLeft) {
        ASSERT_FALSE(expected[r + done].has_value()) << r;
      }
      // A run of 0 means the record at r was refused, so the loop steps past it to go on.
      r += done > 0 ? done : 1;
    }
  }
}

TEST(WideCsvCopier, LeavesLayoutsItCannotHoldToTheOtherPaths) {
  if (!CpuHasTheCopy()) GTEST_SKIP() << "this CPU lacks AVX-512 VBMI2: the wide copy is not used";
  const std::vector<Case> cases = {
      {"129 bytes of output", {{1, 64}, {65, 63}}, 128},
      {"a field past the first 128 bytes", {{1, 5}, {125, 5}}, 130},
      {"a field past the record", {{1, 5}, {6, 5}}, 10},
      {"an empty field", {{1, 0}}, 2},
      {"no fields", {}, 10},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(WideCsvCopier(c.fields, c.recordSize).Usable()) << c.title;
}

}  // namespace
