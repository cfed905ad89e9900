// Field bindings and the table-bound parser: names resolved to fields, key lengths decided at
// compile time, evaluation on record images.
#include "expr/dbf_parser.h"

#include <algorithm>
#include <cstring>

#include "expr/expr_library.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_lang.h"

namespace dbf {

using platform::TFieldType;

namespace {

// The variable word of a trimmed, translated text field: zero-terminated, and at most
// maxLength bytes, which gives expressions over it a static result length.
class TBoundedStringVariable : public TStringVariable {
 public:
  TBoundedStringVariable(std::string name, const char* const* valueAddress, int maxLength)
      : TStringVariable(std::move(name), valueAddress, -1), maxLength_(maxLength) {}
  int MaxLength(const ExprNode&, const int*) const override { return maxLength_; }

 private:
  int maxLength_;
};

// The code page text fields are stored in; tables that name none are read in the system's.
int TableCodePage(const TDbfFile& table) {
  const int codePage = table.ActiveCodePage();
  return codePage != 0 ? codePage : platform::GetACP();
}

int FixedResultLength(ResultKind kind) {
  switch (kind) {
    case rkBoolean:
      return 1;
    case rkInteger:
      return 4;
    case rkLargeInt:
    case rkFloat:
    case rkDateTime:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

// ---- field bindings ----

TFieldVar::TFieldVar(const TDbfFieldDef& fieldDef, const TDbfFile& tableFile)
    : fieldDef_(&fieldDef), tableFile_(&tableFile), fieldName_(fieldDef.FieldName()) {}

void TRawStringFieldVar::Load(const uint8_t* record) {
  value_ = reinterpret_cast<const char*>(record) + FieldDef().Offset();
}

TAnsiStringFieldVar::TAnsiStringFieldVar(const TDbfFieldDef& fieldDef, const TDbfFile& tableFile,
                                         int targetCodePage)
    : TStringFieldVar(fieldDef, tableFile),
      sourceCodePage_(TableCodePage(tableFile)),
      targetCodePage_(targetCodePage) {
  const int size = std::max(0, fieldDef.Size());
  // A translation keeps byte counts between equal or single-byte code pages and when either is
  // not installed (bytes are copied); otherwise a character can grow: to at most 3 bytes of
  // UTF-8 (U+FFFD for an undecodable byte included), at most 4 in other multi-byte code pages.
  inPlace_ = sourceCodePage_ == targetCodePage_ ||
             !platform::IsCodePageInstalled(sourceCodePage_) ||
             !platform::IsCodePageInstalled(targetCodePage_) ||
             (platform::IsSingleByteCodePage(sourceCodePage_) &&
              platform::IsSingleByteCodePage(targetCodePage_));
  const int growth = inPlace_ ? 1 : targetCodePage_ == platform::kCodePageUtf8 ? 3 : 4;
  capacity_ = size * growth;
  buffer_ = std::make_unique<char[]>(size_t(capacity_) + 1);
  buffer_[0] = '\0';
  if (!inPlace_) translated_.reserve(size_t(capacity_) + 1);
  value_ = buffer_.get();
}

void TAnsiStringFieldVar::Load(const uint8_t* record) {
  const char* source = reinterpret_cast<const char*>(record) + FieldDef().Offset();
  size_t length = size_t(std::max(0, FieldDef().Size()));
  while (length > 0 && source[length - 1] == ' ') --length;
  char* text = buffer_.get();
  if (inPlace_) {
    std::memcpy(text, source, length);
    TranslateTextInPlace(sourceCodePage_, targetCodePage_, text, length);
  } else {
    // The reserved capacity holds every translation, so this does not allocate (except
    // through ICU for code pages without a single-byte table).
    translated_.clear();
    platform::ConvertCodePage(std::string_view(source, length), sourceCodePage_, targetCodePage_,
                              translated_);
    length = platform::CharacterBoundary(translated_, size_t(capacity_), targetCodePage_);
    std::memcpy(text, translated_.data(), length);
  }
  text[length] = '\0';
}

void TBooleanFieldVar::Load(const uint8_t* record) {
  int16_t flag = 0;  // the boolean value form is 16 bits
  value_ =
      TableFile().GetFieldValueByDef(FieldDef(), platform::ftBoolean, record, &flag) && flag != 0
          ? 1
          : 0;
}

void TFloatFieldVar::Load(const uint8_t* record) {
  double value = 0;
  if (!TableFile().GetFieldValueByDef(FieldDef(), FieldDef().FieldType(), record, &value))
    value = 0;
  value_ = value;
}

void TIntegerFieldVar::Load(const uint8_t* record) {
  if (FieldDef().FieldType() == platform::ftSmallint) {
    int16_t value = 0;
    value_ = TableFile().GetFieldValueByDef(FieldDef(), platform::ftSmallint, record, &value)
                 ? value
                 : 0;
    return;
  }
  int32_t value = 0;
  value_ =
      TableFile().GetFieldValueByDef(FieldDef(), platform::ftInteger, record, &value) ? value : 0;
}

void TLargeIntFieldVar::Load(const uint8_t* record) {
  int64_t value = 0;
  value_ =
      TableFile().GetFieldValueByDef(FieldDef(), platform::ftLargeint, record, &value) ? value : 0;
}

void TDateTimeFieldVar::Load(const uint8_t* record) {
  double value = 0;
  value_ =
      TableFile().GetFieldValueByDef(FieldDef(), platform::ftDateTime, record, &value) ? value : 0;
}

// ---- the parser ----

TDbfParser::TDbfParser(TDbfFile* tableFile) : tableFile_(tableFile) {
  LoadWords();
}

TDbfParser::~TDbfParser() {
  ClearSteps();
}

void TDbfParser::LoadWords() {
  const std::string text = currentText_;
  ClearSteps();
  TExpressList& words = MutableWords();
  words.DisposeAll();
  ExprLibrary().InsertWordsFor(words, ignoreCase_, wildcardEquals_);
  if (!text.empty()) Parse(text);
}

void TDbfParser::ClearSteps() {
  TCustomExpressionParser::ClearSteps();
  // The steps that read the bindings are gone; now the words and the bindings can go.
  for (auto& entry : fieldVars_) {
    if (entry.second->Word()) RemoveWord(entry.second->Word());
  }
  fieldVars_.clear();
  currentText_.clear();
  isComputed_ = false;
  fieldKind_ = rkUnknown;
  resultLength_ = 0;
  stringResult_.reset();
}

ResultKind TDbfParser::GetResultKind() const {
  return isComputed_ ? TCustomExpressionParser::GetResultKind() : fieldKind_;
}

const TDbfFieldDef* TDbfParser::FindField(std::string_view name) const {
  if (!tableFile_) return nullptr;
  // Field names are identifiers: compared without regard to the case of ASCII letters, so a
  // table written with lower-case names is still reachable.
  const std::string wanted = platform::AsciiUpper(name);
  const TDbfFieldDefs& defs = tableFile_->FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfFieldDef* def = defs[i];
    if (def->FieldName().size() == wanted.size() &&
        platform::AsciiUpper(def->FieldName()) == wanted)
      return def;
  }
  return nullptr;
}

void TDbfParser::ResolveUnknownWord(const std::string& name) {
  if (!ResolveVariable(name)) throw EDbfError(Format(STRING_INDEX_BASED_ON_UNKNOWN_FIELD, {name}));
}

bool TDbfParser::ResolveVariable(const std::string& name) {
  const TDbfFieldDef* def = FindField(name);
  if (!def) return false;
  const TDbfFile& table = *tableFile_;
  std::unique_ptr<TFieldVar> binding;
  TExprWord* word = nullptr;
  switch (def->FieldType()) {
    case platform::ftString:
      if (rawStrings_) {
        auto raw = std::make_unique<TRawStringFieldVar>(*def, table);
        word = AddStringVariable(name, static_cast<const char* const*>(raw->ValueRef()),
                                 std::max(0, def->Size()));
        binding = std::move(raw);
      } else {
        auto ansi = std::make_unique<TAnsiStringFieldVar>(*def, table, platform::GetACP());
        word = AddWord(std::make_shared<TBoundedStringVariable>(
            name, static_cast<const char* const*>(ansi->ValueRef()), ansi->Capacity()));
        binding = std::move(ansi);
      }
      break;
    case platform::ftBoolean:
      binding = std::make_unique<TBooleanFieldVar>(*def, table);
      word = AddBooleanVariable(name, static_cast<const uint8_t*>(binding->ValueRef()));
      break;
    case platform::ftFloat:
      binding = std::make_unique<TFloatFieldVar>(*def, table);
      word = AddFloatVariable(name, static_cast<const double*>(binding->ValueRef()));
      break;
    case platform::ftSmallint:
    case platform::ftInteger:
    case platform::ftAutoInc:
      binding = std::make_unique<TIntegerFieldVar>(*def, table);
      word = AddIntegerVariable(name, static_cast<const int32_t*>(binding->ValueRef()));
      break;
    case platform::ftLargeint:
      binding = std::make_unique<TLargeIntFieldVar>(*def, table);
      word = AddLargeIntVariable(name, static_cast<const int64_t*>(binding->ValueRef()));
      break;
    case platform::ftDate:
    case platform::ftDateTime:
      binding = std::make_unique<TDateTimeFieldVar>(*def, table);
      word = AddDateTimeVariable(name, static_cast<const double*>(binding->ValueRef()));
      break;
    default:
      throw EDbfError(Format(STRING_INDEX_BASED_ON_INVALID_FIELD, {name}));
  }
  binding->SetWord(word);
  fieldVars_.emplace_back(name, std::move(binding));
  return true;
}

void TDbfParser::Parse(std::string_view text) {
  try {
    ParseChecked(text);
  } catch (...) {
    ClearSteps();
    throw;
  }
}

void TDbfParser::ParseChecked(std::string_view text) {
  ClearSteps();
  // Raw text is in the table's code page; translated text in the system's. Comparisons and
  // case mapping must read it in that code page.
  SetCodePage(rawStrings_ && tableFile_ ? TableCodePage(*tableFile_) : platform::GetACP());
  isComputed_ = FindField(text) == nullptr;
  if (isComputed_) {
    Compile(text);
    if (TCustomExpressionParser::GetResultKind() == rkString) {
      // Decided from the words, so every key of an index has this length whatever the
      // record holds.
      resultLength_ = MaxResultLength();
    }
  } else {
    ResolveUnknownWord(std::string(text));
    const TFieldVar& binding = *fieldVars_.front().second;
    fieldKind_ = binding.Kind();
    if (fieldKind_ == rkString) {
      const auto* ansi = dynamic_cast<const TAnsiStringFieldVar*>(&binding);
      resultLength_ = ansi ? ansi->Capacity() : std::max(0, binding.FieldDef().Size());
    }
  }
  const ResultKind kind = GetResultKind();
  if (kind != rkString) resultLength_ = FixedResultLength(kind);
  // A string result with no bound (cannot happen with field bindings, which all have one) is
  // refused like one that is too long.
  if (resultLength_ < 0 || resultLength_ > kMaxResultLength) {
    throw EDbfError(Format(STRING_INDEX_EXPRESSION_TOO_LONG,
                           {std::string(text), resultLength_ < 0 ? INT32_MAX : resultLength_}));
  }
  if (kind == rkString) {
    stringResult_ = std::make_unique<char[]>(size_t(resultLength_) + 1);
    std::memset(stringResult_.get(), ' ', size_t(resultLength_));
    stringResult_[size_t(resultLength_)] = '\0';
  }
  currentText_ = std::string(text);
}

const char* TDbfParser::EvaluateRecord(const uint8_t* record, int32_t recNo) {
  for (auto& entry : fieldVars_) entry.second->Load(record);
  if (isComputed_) {
    if (!HasSteps()) return ResultBuffer();
    SetRecord(record, recNo);
    RunSteps();
    SetRecord(nullptr, 0);  // the image is the caller's: no step may see it after this call
    if (TCustomExpressionParser::GetResultKind() != rkString) return ResultBuffer();
    CopyResultPadded(stringResult_.get(), size_t(resultLength_));
    return stringResult_.get();
  }
  if (fieldVars_.empty()) return ResultBuffer();
  const TFieldVar& binding = *fieldVars_.front().second;
  if (fieldKind_ != rkString) return static_cast<const char*>(binding.ValueRef());
  const char* text = static_cast<const TStringFieldVar&>(binding).Value();
  if (rawStrings_) return text;  // the field's bytes inside the record
  const size_t length = std::min(std::strlen(text), size_t(resultLength_));
  std::memcpy(stringResult_.get(), text, length);
  std::memset(stringResult_.get() + length, ' ', size_t(resultLength_) - length);
  return stringResult_.get();
}

void TDbfParser::SetIgnoreCase(bool value) {
  if (value == ignoreCase_) return;
  ignoreCase_ = value;
  LoadWords();
}

void TDbfParser::SetWildcardEquals(bool value) {
  if (value == wildcardEquals_) return;
  wildcardEquals_ = value;
  LoadWords();
}

void TDbfParser::SetRawStrings(bool value) {
  if (value == rawStrings_) return;
  rawStrings_ = value;
  if (!currentText_.empty()) Parse(std::string(currentText_));
}

void TDbfParser::SetTableFile(TDbfFile* tableFile) {
  if (tableFile == tableFile_) return;
  ClearSteps();
  tableFile_ = tableFile;
}

void CheckStringsClosed(std::string_view expression, const std::string& use) {
  // As the compiler reads them: a quote outside a string opens one that the same quote closes.
  for (size_t pos = 0; pos < expression.size(); ++pos) {
    const char quote = expression[pos];
    if (quote != '\'' && quote != '"') continue;
    const size_t close = expression.find(quote, pos + 1);
    if (close == std::string_view::npos) {
      throw EDbfError(Format(STRING_STRING_NOT_CLOSED,
                             {use, std::string(expression), int(pos) + 1, std::string(1, quote)}));
    }
    pos = close;
  }
}

}  // namespace dbf
