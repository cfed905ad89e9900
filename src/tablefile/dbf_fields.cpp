#include "tablefile/dbf_fields.h"

#include <algorithm>

#include "tablefile/dbf_globals.h"
#include "tablefile/dbf_str.h"

namespace dbf {

using namespace platform;

namespace {
constexpr char kFoxCharacterAlias = char(0x91);  // treated exactly like 'C'
}

TDbfFieldDef::TDbfFieldDef(TDbfFieldDefs* collection) : collection_(collection) {}

TableVersion TDbfFieldDef::Version() const {
  return collection_ ? collection_->DbfVersion() : tvDBase4;
}

bool TDbfFieldDef::IsMemoType() const {
  // A FoxPro 'B' field is an 8-byte double in the record, not a memo.
  return nativeFieldType_ == 'M' || nativeFieldType_ == 'G' ||
         (nativeFieldType_ == 'B' && Version() != tvFoxPro);
}

void TDbfFieldDef::SetFieldType(TFieldType type) {
  fieldType_ = type;
  const TableVersion version = Version();
  char letter = '\0';
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      letter = 'C';
      break;
    case ftSmallint:
    case ftWord:
    case ftFloat:
    case ftLargeint:
      letter = 'N';
      break;
    case ftInteger:
      letter = version == tvDBase7 ? 'I' : 'N';
      break;
    case ftBoolean:
      letter = 'L';
      break;
    case ftCurrency:
    case ftBCD:
      letter = version == tvFoxPro ? 'Y' : '\0';
      break;
    case ftDate:
      letter = 'D';
      break;
    case ftDateTime:
      letter = version == tvFoxPro ? 'T' : version == tvDBase7 ? '@' : 'D';
      break;
    case ftAutoInc:
      letter = '+';
      break;
    case ftBlob:
      letter = 'B';
      break;
    case ftMemo:
      letter = 'M';
      break;
    case ftDBaseOle:
      letter = 'G';
      break;
    default:
      break;
  }
  nativeFieldType_ = letter;
  if (letter == '\0') {
    throw EDbfError(Format(STRING_INVALID_FIELD_TYPE, {DisplayName(), int(type)}));
  }
  SetDefaultSize();
  NormalizeSizePrecision();
}

void TDbfFieldDef::SetDefaultSize() {
  switch (fieldType_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      size_ = 30;
      precision_ = 0;
      break;
    case ftInteger:
    case ftAutoInc:
      size_ = Version() == tvDBase7 ? 4 : 9;
      precision_ = 0;
      break;
    case ftSmallint:
    case ftWord:
      size_ = 4;
      precision_ = 0;
      break;
    case ftFloat:
      size_ = 18;
      precision_ = 8;
      break;
    case ftCurrency:
    case ftBCD:
      size_ = 8;
      precision_ = 4;
      break;
    case ftLargeint:
      size_ = 18;
      precision_ = 0;
      break;
    default:
      break;
  }
}

void TDbfFieldDef::SetNativeFieldType(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  nativeFieldType_ = letter;
  DeriveFieldTypeFromNative();
  NormalizeSizePrecision();
}

void TDbfFieldDef::DeriveFieldTypeFromNative() {
  switch (nativeFieldType_) {
    case 'C':
    case kFoxCharacterAlias:
      fieldType_ = ftString;
      break;
    case 'N':
    case 'F':
      if (precision_ != 0)
        fieldType_ = ftFloat;
      else if (size_ <= 4)
        fieldType_ = ftSmallint;
      else if (size_ <= 9)
        fieldType_ = ftInteger;
      else
        fieldType_ = ftLargeint;
      break;
    case 'L':
      fieldType_ = ftBoolean;
      break;
    case 'D':
      fieldType_ = ftDate;
      break;
    case 'M':
      fieldType_ = ftMemo;
      break;
    case 'G':
      fieldType_ = ftDBaseOle;
      break;
    case 'B':
      fieldType_ = Version() == tvFoxPro ? ftFloat : ftBlob;
      break;
    case 'I':
      fieldType_ = ftInteger;
      break;
    case '+':
      fieldType_ = ftAutoInc;
      break;
    case 'O':
      fieldType_ = ftFloat;
      break;
    case '@':
    case 'T':
      fieldType_ = ftDateTime;
      break;
    case 'Y':
      fieldType_ = DbfGlobals().CurrencyAsDecimal ? ftBCD : ftCurrency;
      break;
    case '0':
      fieldType_ = ftBytes;
      break;
    default:
      fieldType_ = ftUnknown;
      nativeFieldType_ = '\0';
      break;
  }
}

void TDbfFieldDef::SetSize(int32_t size) {
  size_ = size;
  NormalizeSizePrecision();
}

void TDbfFieldDef::SetPrecision(int32_t precision) {
  precision_ = precision;
  NormalizeSizePrecision();
}

void TDbfFieldDef::NormalizeSizePrecision() {
  const bool fox = Version() == tvFoxPro;
  switch (nativeFieldType_) {
    case 'C': {
      const int32_t limit = fox ? 65535 : 255;
      size_ = std::clamp(size_, 0, limit);
      precision_ = 0;
      break;
    }
    case 'N':
    case 'F':
      size_ = std::clamp(size_, 1, 20);
      if (precision_ > size_ - 2) precision_ = size_ - 2;
      if (precision_ < 0) precision_ = 0;
      break;
    case 'L':
      size_ = 1;
      precision_ = 0;
      break;
    case 'D':
    case '@':
    case 'O':
      size_ = 8;
      precision_ = 0;
      break;
    case 'I':
    case '+':
      size_ = 4;
      precision_ = 0;
      break;
    case 'M':
    case 'G':
      size_ = fox ? 4 : 10;
      precision_ = 0;
      break;
    case 'B':
      size_ = fox ? 8 : 10;  // FoxPro stores a double here
      precision_ = 0;
      break;
    case 'T':
      size_ = fox ? 8 : 14;
      precision_ = 0;
      break;
    case 'Y':
      size_ = 8;
      precision_ = 4;
      break;
    default:
      break;
  }
}

void TDbfFieldDef::AllocDefaultBuffer() {
  if (defaultBuffer_.size() != size_t(std::max(size_, 0))) {
    defaultBuffer_.assign(size_t(std::max(size_, 0)), 0);
  }
}

void TDbfFieldDef::Assign(const TDbfFieldDef& source) {
  fieldName_ = source.fieldName_;
  fieldType_ = source.fieldType_;
  nativeFieldType_ = source.nativeFieldType_;
  size_ = source.size_;
  precision_ = source.precision_;
  required_ = source.required_;
  nullPosition_ = source.nullPosition_;
  offset_ = source.offset_;
  autoIncNext_ = source.autoIncNext_;
  hasDefault_ = source.hasDefault_;
  AllocDefaultBuffer();
  if (source.hasDefault_ && !source.defaultBuffer_.empty()) {
    std::copy_n(source.defaultBuffer_.begin(),
                std::min(source.defaultBuffer_.size(), defaultBuffer_.size()),
                defaultBuffer_.begin());
  }
}

void TDbfFieldDef::AssignFromDataset(const std::string& name, TFieldType type, int32_t size,
                                     int32_t precision, bool required) {
  fieldName_ = name;
  SetFieldType(type);
  if (size != 0) {
    size_ = size;
    precision_ = precision;
    NormalizeSizePrecision();
  }
  required_ = required;
  hasDefault_ = false;
  AllocDefaultBuffer();
  offset_ = 0;
  autoIncNext_ = 0;
}

TDbfFieldDef* TDbfFieldDefs::AddDefinition() {
  items_.push_back(std::make_unique<TDbfFieldDef>(this));
  return items_.back().get();
}

void TDbfFieldDefs::Assign(const TDbfFieldDefs& source) {
  Clear();
  for (int i = 0; i < source.Count(); ++i) AddDefinition()->Assign(*source.Items(i));
}

}  // namespace dbf
