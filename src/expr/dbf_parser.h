// TDbfParser: an expression bound to one table file. Names that are not library words are the
// table's fields; a compiled expression is evaluated on record images (index keys, record
// filters, master-detail keys) without allocating per record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expr/expr_parser.h"

namespace dbf {

class TDbfFile;
class TDbfFieldDef;

// One bound field: decodes the field from a record image into storage that the field's
// variable word reads. Load runs for every bound field on every evaluation.
class TFieldVar {
 public:
  TFieldVar(const TDbfFieldDef& fieldDef, const TDbfFile& tableFile);
  virtual ~TFieldVar() = default;
  TFieldVar(const TFieldVar&) = delete;
  TFieldVar& operator=(const TFieldVar&) = delete;

  // Address of the value storage (for strings: of the character pointer).
  virtual const void* ValueRef() const = 0;
  virtual ResultKind Kind() const = 0;
  // Decodes the field from a record image of the table's RecordSize bytes.
  virtual void Load(const uint8_t* record) = 0;

  const TDbfFieldDef& FieldDef() const { return *fieldDef_; }
  const TDbfFile& TableFile() const { return *tableFile_; }
  const std::string& FieldName() const { return fieldName_; }
  TExprWord* Word() const { return word_; }
  void SetWord(TExprWord* word) { word_ = word; }

 private:
  const TDbfFieldDef* fieldDef_;
  const TDbfFile* tableFile_;
  std::string fieldName_;
  TExprWord* word_ = nullptr;
};

// Text fields: the storage is a character pointer.
class TStringFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* ValueRef() const override { return &value_; }
  ResultKind Kind() const override { return rkString; }
  const char* Value() const { return value_; }

 protected:
  const char* value_ = nullptr;
};

// Points into the record: exactly Size bytes with their trailing spaces, not zero-terminated,
// in the table's code page. Nothing is copied.
class TRawStringFieldVar : public TStringFieldVar {
 public:
  using TStringFieldVar::TStringFieldVar;
  void Load(const uint8_t* record) override;
};

// A copy without trailing spaces, zero-terminated, translated from the table's code page to
// targetCodePage. The buffers are sized once for the longest translation.
class TAnsiStringFieldVar : public TStringFieldVar {
 public:
  TAnsiStringFieldVar(const TDbfFieldDef& fieldDef, const TDbfFile& tableFile, int targetCodePage);
  void Load(const uint8_t* record) override;
  // The most bytes a translated value can take (without the zero byte).
  int Capacity() const { return capacity_; }

 private:
  int sourceCodePage_;
  int targetCodePage_;
  int capacity_;
  bool inPlace_;  // the translation keeps byte counts
  std::unique_ptr<char[]> buffer_;
  std::string translated_;  // capacity reserved once; used when the length can change
};

class TBooleanFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* ValueRef() const override { return &value_; }
  ResultKind Kind() const override { return rkBoolean; }
  void Load(const uint8_t* record) override;

 private:
  uint8_t value_ = 0;
};

class TFloatFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* ValueRef() const override { return &value_; }
  ResultKind Kind() const override { return rkFloat; }
  void Load(const uint8_t* record) override;

 private:
  double value_ = 0;
};

// Smallint fields are read as 16 bits and sign-extended.
class TIntegerFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* ValueRef() const override { return &value_; }
  ResultKind Kind() const override { return rkInteger; }
  void Load(const uint8_t* record) override;

 private:
  int32_t value_ = 0;
};

class TLargeIntFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* ValueRef() const override { return &value_; }
  ResultKind Kind() const override { return rkLargeInt; }
  void Load(const uint8_t* record) override;

 private:
  int64_t value_ = 0;
};

// Dates and date-times as days since 1899-12-30.
class TDateTimeFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  const void* ValueRef() const override { return &value_; }
  ResultKind Kind() const override { return rkDateTime; }
  void Load(const uint8_t* record) override;

 private:
  double value_ = 0;
};

// The parser the engine uses for index keys, filters and master-detail links. Compile once
// with Parse, then EvaluateRecord for any number of records.
//
// Text values: with RawStrings (the default) text fields are the record's bytes in the table's
// code page, with trailing spaces; without, they are trimmed and translated to the system's
// ANSI code page. String comparisons and UPPER/LOWER work in that same code page.
//
// A string result always has exactly ResultLength bytes (shorter values are padded with
// spaces), and ResultLength is decided from the expression alone, never from a record.
class TDbfParser : public TCustomExpressionParser {
 public:
  // Longest result an index key can hold.
  static constexpr int kMaxResultLength = 100;

  explicit TDbfParser(TDbfFile* tableFile = nullptr);
  ~TDbfParser() override;

  // Binds or compiles text. A text that is exactly a field's name (any letter case, not
  // trimmed) binds that field alone; anything else is compiled. Raises EDbfError for unknown
  // fields, fields of a type expressions cannot read and results over 100 bytes, and the
  // compiler's EParserException; after an error no expression is left.
  virtual void Parse(std::string_view text);
  // Loads every bound field from the record image (RecordSize bytes) and evaluates. Answers
  // the value in the form of its kind: integers and doubles in machine order, one byte for a
  // boolean, for a string ResultLength bytes (zero-terminated, except for a bare field with
  // RawStrings, which is the field's bytes inside `record`). Valid until the next call.
  // DELETED() reads the image's deletion flag; RECNO() answers recNo (0 when not given).
  virtual const char* EvaluateRecord(const uint8_t* record, int32_t recNo = 0);

  ResultKind GetResultKind() const override;
  std::string CurrentText() const override { return currentText_; }
  void ClearSteps() override;

  int32_t ResultLength() const { return resultLength_; }
  bool IsComputed() const { return isComputed_; }

  bool IgnoreCase() const { return ignoreCase_; }
  bool WildcardEquals() const { return wildcardEquals_; }
  bool RawStrings() const { return rawStrings_; }
  // Changing a comparison option reloads the words and compiles the current text again;
  // changing RawStrings parses it again with the other kind of text binding.
  void SetIgnoreCase(bool value);
  void SetWildcardEquals(bool value);
  void SetRawStrings(bool value);

  TDbfFile* TableFile() const { return tableFile_; }
  // Bindings refer to the table's field definitions, so another table drops the expression.
  void SetTableFile(TDbfFile* tableFile);

  // The bound fields in order of first use, with the name as written in the expression.
  int FieldVarCount() const { return int(fieldVars_.size()); }
  const std::string& FieldVarName(int index) const { return fieldVars_[size_t(index)].first; }
  const TFieldVar& FieldVar(int index) const { return *fieldVars_[size_t(index)].second; }

 protected:
  void LoadWords() override;
  void ResolveUnknownWord(const std::string& name) override;
  bool ResolveVariable(const std::string& name) override;

 private:
  const TDbfFieldDef* FindField(std::string_view name) const;
  void ParseChecked(std::string_view text);

  TDbfFile* tableFile_;
  std::vector<std::pair<std::string, std::unique_ptr<TFieldVar>>> fieldVars_;
  int32_t resultLength_ = 0;
  bool isComputed_ = false;
  ResultKind fieldKind_ = rkUnknown;
  bool ignoreCase_ = true;
  bool rawStrings_ = true;
  bool wildcardEquals_ = false;
  std::string currentText_;
  // String results padded to ResultLength (+ a zero byte), sized once per Parse.
  std::unique_ptr<char[]> stringResult_;
};

// Refuses an expression typed by a user in which a string constant has no closing quote, which
// the compiler would take to the end of the text: EDbfError naming `use` (index key, filter),
// the expression and where the string begins.
void CheckStringsClosed(std::string_view expression, const std::string& use);

}  // namespace dbf
