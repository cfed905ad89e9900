// Native field definitions: TDbfFieldDef holds one field as the table file stores it (name,
// type letter, size, decimals, offset in the record) together with the dataset field type it
// presents; its setters keep the two types consistent and normalise size and precision to what
// the letter allows. TDbfFieldDefs is the ordered collection of a table's fields.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/field_type.h"
#include "tablefile/field_types.h"
#include "tablefile/number_text.h"
#include "tablefile/table_version.h"

namespace dbf {

class TDbfFieldDefs;

class TDbfFieldDef {
 public:
  explicit TDbfFieldDef(TDbfFieldDefs* collection = nullptr);

  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& name) { fieldName_ = name; }
  const std::string& DisplayName() const { return fieldName_; }

  platform::TFieldType FieldType() const { return fieldType_; }
  // Derives the native letter for the table version (raises EDbfError when there is none),
  // applies the type's default size and normalises.
  void SetFieldType(platform::TFieldType type);

  char NativeFieldType() const { return nativeFieldType_; }
  // Upper-cases a..z, derives the dataset type, normalises.
  void SetNativeFieldType(char letter);

  int32_t Size() const { return size_; }
  void SetSize(int32_t size);
  // Cuts Size to at most maxSize without normalising: a stored field never reaches past its
  // stored length, whatever its letter would make of it.
  void LimitSize(int32_t maxSize) { size_ = std::max(0, std::min(size_, maxSize)); }
  // Sets Size as a file stores it, without normalising (memo block numbers are kept as 4-byte
  // integers or as 10 digits, whichever the writer chose).
  void SetStoredSize(int32_t size) { size_ = std::max(0, size); }
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t precision);

  int32_t Offset() const { return offset_; }
  void SetOffset(int32_t offset) { offset_ = offset; }
  uint32_t AutoIncNext() const { return autoIncNext_; }
  void SetAutoIncNext(uint32_t value) { autoIncNext_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  int32_t NullPosition() const { return nullPosition_; }
  void SetNullPosition(int32_t position) { nullPosition_ = position; }

  // The dBase 7 default value: Size bytes.
  bool HasDefault() const { return hasDefault_; }
  void SetHasDefault(bool value) { hasDefault_ = value; }
  void AllocDefaultBuffer();
  uint8_t* DefaultBuffer() { return defaultBuffer_.empty() ? nullptr : defaultBuffer_.data(); }
  const uint8_t* DefaultBuffer() const {
    return defaultBuffer_.empty() ? nullptr : defaultBuffer_.data();
  }

  // The row of the field type table for the letter in this table version; nullptr for a
  // letter the engine does not know.
  const FieldTypeRow* Row() const { return row_; }
  // M, G, W and (outside FoxPro) B fields keep their data in the memo file.
  bool IsMemoType() const { return row_ && row_->storage == FieldStorage::MemoBlock; }

  // V and Q fields: the bit of _NullFlags that says the field holds less than its room; -1
  // for other fields.
  int32_t VarLengthPosition() const { return varLengthPosition_; }
  void SetVarLengthPosition(int32_t position) { varLengthPosition_ = position; }
  // Looks the row up again (after the table version changed).
  void RefreshRow();

  void Assign(const TDbfFieldDef& source);
  // Takes a definition from the dataset's field definitions: type first (deriving the letter
  // and the default size), then size (0 keeps the default) and precision.
  void AssignFromDataset(const std::string& name, platform::TFieldType type, int32_t size,
                         int32_t precision, bool required);

  TableVersion Version() const;

 private:
  void NormalizeSizePrecision();
  void SetDefaultSize();

  TDbfFieldDefs* collection_;
  std::string fieldName_;
  platform::TFieldType fieldType_ = platform::ftUnknown;
  char nativeFieldType_ = '\0';
  std::vector<uint8_t> defaultBuffer_;
  int32_t size_ = 0;
  int32_t precision_ = 0;
  bool hasDefault_ = false;
  int32_t offset_ = 0;
  uint32_t autoIncNext_ = 0;
  bool required_ = false;
  int32_t nullPosition_ = -1;
  int32_t varLengthPosition_ = -1;
  const FieldTypeRow* row_ = nullptr;
};

class TDbfFieldDefs {
 public:
  explicit TDbfFieldDefs(void* owner = nullptr) : owner_(owner) {}
  TDbfFieldDefs(const TDbfFieldDefs&) = delete;
  TDbfFieldDefs& operator=(const TDbfFieldDefs&) = delete;

  TDbfFieldDef* AddDefinition();
  int Count() const { return int(items_.size()); }
  TDbfFieldDef* Items(int index) const { return items_.at(size_t(index)).get(); }
  TDbfFieldDef* operator[](int index) const { return Items(index); }
  void Clear() { items_.clear(); }
  // Copies every definition of source (with this collection's version).
  void Assign(const TDbfFieldDefs& source);

  void* Owner() const { return owner_; }
  TableVersion DbfVersion() const { return version_; }
  void SetDbfVersion(TableVersion version);

 private:
  void* owner_;
  TableVersion version_ = tvDBase4;
  std::vector<std::unique_ptr<TDbfFieldDef>> items_;
};

}  // namespace dbf
