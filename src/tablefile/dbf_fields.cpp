/*
 * Keeps each field definition's dataset type, native type letter, size and precision in step.
 * Setting a dataset type derives the letter for the collection's table version, looks up its row
 * of the field type table, applies a default size, and then clamps size and precision to that row.
 * Setting a letter goes the other way, deriving the dataset type from the row. The collection owns
 * its definitions and pushes a version change to each, so every row follows the current version.
 */
#include "tablefile/dbf_fields.h"

#include <algorithm>

#include "tablefile/dbf_errors.h"
#include "tablefile/engine_settings.h"

namespace dbf {

using namespace platform;

TDbfFieldDef::TDbfFieldDef(TDbfFieldDefs* collection) : collection_(collection) {}

TableVersion TDbfFieldDef::Version() const {
  // A definition outside any collection is treated as dBase 4.
  return collection_ ? collection_->DbfVersion() : tvDBase4;
}

void TDbfFieldDef::SetFieldType(TFieldType type) {
  fieldType_ = type;
  nativeFieldType_ = LetterForDatasetType(type, Version());
  row_ = FindFieldType(nativeFieldType_, Version());
  // Letter and row are both cleared before throwing, so the definition keeps no row and later
  // normalisation does nothing; fieldType_ still holds the refused type.
  if (nativeFieldType_ == '\0' || row_ == nullptr) {
    nativeFieldType_ = '\0';
    row_ = nullptr;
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
      // dBase 7 gets 4 as its default size; every other version gets 9.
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
    // Other types keep their current size, which NormalizeSizePrecision then clamps to the row.
    default:
      break;
  }
}

void TDbfFieldDef::SetNativeFieldType(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  row_ = FindFieldType(letter, Version());
  nativeFieldType_ = row_ ? letter : '\0';
  // The dataset type comes from the row together with the current size and precision, so those
  // values are the ones in place when the letter is set.
  fieldType_ = row_ ? PresentedFieldType(*row_, size_, precision_) : ftUnknown;
  NormalizeSizePrecision();
}

void TDbfFieldDef::RefreshRow() {
  // A definition without a letter keeps its null row.
  if (nativeFieldType_ != '\0') row_ = FindFieldType(nativeFieldType_, Version());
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
  if (row_ == nullptr) return;
  const bool fox = Version() == tvFoxPro;
  const int32_t minSize = fox ? row_->foxMinSize : row_->minSize;
  const int32_t maxSize = fox ? row_->foxMaxSize : row_->maxSize;
  // A negative minimum leaves the size unclamped; with a minimum of 1 and a maximum of 254, a size
  // of 300 becomes 254.
  if (minSize >= 0) size_ = std::clamp(size_, minSize, maxSize);
  // A row precision of -1 leaves decimals free up to size - 2: size 10 with 9 decimals gives 8,
  // and size 1 gives -1 and then 0. Any other negative row value leaves precision as set.
  if (row_->precision == -1) {
    if (precision_ > size_ - 2) precision_ = size_ - 2;
    if (precision_ < 0) precision_ = 0;
  } else if (row_->precision >= 0) {
    precision_ = row_->precision;
  }
}

void TDbfFieldDef::AllocDefaultBuffer() {
  // A negative size gives an empty buffer; a buffer that already has the right length keeps its
  // contents.
  if (defaultBuffer_.size() != size_t(std::max(size_, 0))) {
    defaultBuffer_.assign(size_t(std::max(size_, 0)), 0);
  }
}

void TDbfFieldDef::Assign(const TDbfFieldDef& source) {
  fieldName_ = source.fieldName_;
  fieldType_ = source.fieldType_;
  nativeFieldType_ = source.nativeFieldType_;
  row_ = source.row_;
  varLengthPosition_ = source.varLengthPosition_;
  size_ = source.size_;
  precision_ = source.precision_;
  required_ = source.required_;
  nullPosition_ = source.nullPosition_;
  offset_ = source.offset_;
  autoIncNext_ = source.autoIncNext_;
  hasDefault_ = source.hasDefault_;
  // The row is looked up again because this definition's collection may have a different version
  // from the source's.
  RefreshRow();
  AllocDefaultBuffer();
  // Only the shorter of the two buffers' lengths is copied; the rest stays zero-filled or keeps
  // what it held.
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
  // A size of 0 keeps the default from SetFieldType, and the precision argument is then ignored.
  if (size != 0) {
    // A size the letter can hold at this level is kept; a larger one is refused rather than
    // cut, so a table never silently differs from its definition.
    const bool fox = Version() == tvFoxPro;
    const int32_t minSize = fox ? row_->foxMinSize : row_->minSize;
    const int32_t maxSize = fox ? row_->foxMaxSize : row_->maxSize;
    // A row whose minimum equals its maximum has a fixed size, so any given size is normalised to
    // it rather than refused.
    if (minSize >= 0 && minSize != maxSize && size > maxSize) {
      throw EDbfError(
          Format(STRING_FIELD_TOO_LARGE, {name, size, maxSize, std::string(1, nativeFieldType_)}));
    }
    // Size 10 allows at most 8 decimals, so precision 9 throws.
    if (row_->precision == -1 && precision > std::max(size - 2, 0)) {
      throw EDbfError(
          Format(STRING_FIELD_DECIMALS_TOO_MANY, {name, precision, std::max(size - 2, 0)}));
    }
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

void TDbfFieldDefs::SetDbfVersion(TableVersion version) {
  version_ = version;
  // Each definition re-reads its row for the new version.
  for (auto& item : items_) item->RefreshRow();
}

void TDbfFieldDefs::Assign(const TDbfFieldDefs& source) {
  Clear();
  for (int i = 0; i < source.Count(); ++i) AddDefinition()->Assign(*source.Items(i));
}

}  // namespace dbf
