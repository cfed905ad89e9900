// Field objects: value conversions over the native in-memory formats, and field definitions.
#include "platform/db/fields.h"

#include <cmath>
#include <cstring>

#include "platform/db/dataset.h"
#include "platform/db/db_consts.h"
#include "platform/db/db_error.h"
#include "platform/db/text_convert.h"
#include "platform/os/streams.h"

namespace platform {

namespace {

// The runtime's Round: halves go to the even neighbour (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double value) {
  // Under the default floating-point rounding mode, std::nearbyint rounds halves to the even
  // neighbour.
  return std::nearbyint(value);
}

// memcpy makes the read valid at any alignment of bytes; the value keeps the machine's byte order.
template <typename T>
T LoadNative(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

template <typename T>
void StoreNative(uint8_t* bytes, T value) {
  std::memcpy(bytes, &value, sizeof value);
}

// Text of the first Size bytes of a NUL-terminated native string.
// Runs the dataset's Translate over text with the room the hook is promised.
std::string TranslateText(TDataSet& dataSet, const std::string& text, bool toOem) {
  // Stops at the first NUL, and empty text returns without calling the hook. The output gets four
  // bytes per character plus one, and its last byte is forced to NUL after the call so the result
  // stays bounded whatever the hook wrote.
  const size_t length = strnlen(text.c_str(), text.size());
  if (length == 0) return std::string();
  std::vector<char> dst(length * 4 + 1, '\0');
  dataSet.Translate(text.c_str(), dst.data(), toOem);
  dst.back() = '\0';
  return std::string(dst.data(), strnlen(dst.data(), dst.size()));
}

}  // namespace

// The names follow TFieldType's order one to one (40 entries, ftUnknown to ftWideMemo), so a new
// type needs its name appended here. Any ordinal outside the table gives Unknown.
std::string FieldTypeName(TFieldType type) {
  static const char* const kNames[] = {
      "Unknown",    "String",     "Smallint",      "Integer",     "Word",      "Boolean",
      "Float",      "Currency",   "BCD",           "Date",        "Time",      "DateTime",
      "Bytes",      "VarBytes",   "AutoInc",       "Blob",        "Memo",      "Graphic",
      "FmtMemo",    "ParadoxOle", "DBaseOle",      "TypedBinary", "Cursor",    "FixedChar",
      "WideString", "Largeint",   "ADT",           "Array",       "Reference", "DataSet",
      "OraBlob",    "OraClob",    "Variant",       "Interface",   "IDispatch", "Guid",
      "TimeStamp",  "FMTBcd",     "FixedWideChar", "WideMemo"};
  const int index = int(type);
  if (index < 0 || index >= int(sizeof kNames / sizeof kNames[0])) return "Unknown";
  return kNames[index];
}

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TFieldType dataType) : dataType_(dataType) {}

TField::~TField() = default;

void TField::SetFieldName(const std::string& name) {
  // Renaming, like resizing, is refused while the owning dataset is open; a field not yet attached
  // skips that check.
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  fieldName_ = name;
}

void TField::SetSize(int size) {
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  // A size of 0 is accepted; only a negative size raises.
  if (size < 0) DatabaseErrorFmt(SInvalidFieldSize, {size});
  size_ = size;
}

int TField::DataSize() const {
  return 0;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataSet_ != nullptr) {
    dataSet_->CheckInactive();
    // Clears the dataset's calcFieldsKnown_ flag, since the set of calculated fields may have
    // changed.
    dataSet_->calcFieldsKnown_ = false;
  }
  fieldKind_ = kind;
}

int TField::DisplayWidth() const {
  // An explicit width wins. Otherwise the width fits the longest text of the type: 11 for
  // -2147483648, 6 for -32768, 20 for -9223372036854775808, 5 for False, and 19 for yyyy-mm-dd
  // hh:nn:ss.
  if (displayWidth_ > 0) return displayWidth_;
  switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      // A string field of size 0 falls back to 10.
      return size_ > 0 ? size_ : 10;
    case ftBoolean:
      return 5;
    case ftSmallint:
    case ftWord:
      return 6;
    case ftInteger:
    case ftAutoInc:
      return 11;
    case ftLargeint:
      return 20;
    case ftDate:
      return 10;
    case ftTime:
      return 8;
    case ftDateTime:
    case ftTimeStamp:
      return 19;
    default:
      return 10;
  }
}

bool TField::CanModify() const {
  // A detached field cannot be modified. A data field also follows the dataset's own answer;
  // calculated kinds ignore it.
  if (readOnly_ || dataSet_ == nullptr) return false;
  if (fieldKind_ == fkData && !dataSet_->CanModify()) return false;
  return true;
}

void TField::CheckWritable() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SNoDataset, {fieldName_});
  dataSet_->CheckActive();
  // Only fkData and fkInternalCalc pass through the read-only and state checks. Other kinds skip
  // both, though the dataset must still be open.
  const bool calculated = fieldKind_ != fkData && fieldKind_ != fkInternalCalc;
  if (!calculated) {
    if (readOnly_) DatabaseErrorFmt(SReadOnlyField, {DisplayName()});
    const TDataSetState state = dataSet_->State();
    // Data fields change only in the write states; a browsing buffer is a copy of the file
    // and must not drift from it.
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsNewValue) {
      DatabaseError(SNotEditing, dataSet_->Name());
    }
  }
}

bool TField::GetData(void* buffer) const {
  if (dataSet_ == nullptr) DatabaseErrorFmt(SNoDataset, {fieldName_});
  // A closed dataset has no record: every field reads as empty.
  if (!dataSet_->Active()) return false;
  return dataSet_->GetFieldData(const_cast<TField*>(this), buffer);
}

bool TField::GetFraction(double* value) const {
  // Answers true only when the dataset holds a value with a fraction for this field. A stored 2.5
  // answers 2.5, while a stored 3.0 answers false, so the caller reads the integer image as usual.
  if (dataSet_ == nullptr || !dataSet_->Active()) return false;
  double stored = 0;
  if (!dataSet_->GetFieldFraction(const_cast<TField*>(this), &stored)) return false;
  if (stored == std::trunc(stored)) return false;
  *value = stored;
  return true;
}

void TField::SetData(const void* buffer) {
  // The order matters: writability first, then OnValidate, then the store. A handler that throws
  // therefore leaves the record as it was.
  CheckWritable();
  if (OnValidate) OnValidate(*this);
  dataSet_->SetFieldData(this, buffer);
}

bool TField::IsNull() const {
  // No buffer is given, because only GetData's answer, whether there is a value, is wanted.
  return !GetData(nullptr);
}

void TField::AccessError(const std::string& typeName) const {
  DatabaseErrorFmt(SInvalidTypeConversion, {typeName, DisplayName()});
}

void TField::RangeError(const std::string& value, const std::string& min,
                        const std::string& max) const {
  DatabaseErrorFmt(SRangeError, {value, min, max, DisplayName()});
}

// Each base accessor raises the conversion error naming the type asked for; field classes override
// only the conversions they support.
std::string TField::AsString() const {
  AccessError("String");
}
void TField::SetAsString(const std::string&) {
  AccessError("String");
}
int32_t TField::AsInteger() const {
  AccessError("Integer");
}
void TField::SetAsInteger(int32_t) {
  AccessError("Integer");
}
int64_t TField::AsLargeInt() const {
  AccessError("LargeInt");
}
void TField::SetAsLargeInt(int64_t) {
  AccessError("LargeInt");
}
double TField::AsFloat() const {
  AccessError("Float");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
bool TField::AsBoolean() const {
  AccessError("Boolean");
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}
TDateTime TField::AsDateTime() const {
  AccessError("DateTime");
}
void TField::SetAsDateTime(TDateTime) {
  AccessError("DateTime");
}
TVariant TField::AsVariant() const {
  AccessError("Variant");
}

// Dispatches on the variant's type to the typed setter, so the field's own conversion and range
// rules apply. Empty and null clear the field; an array raises.
void TField::SetAsVariant(const TVariant& value) {
  switch (value.VarType()) {
    case varEmpty:
    case varNull:
      Clear();
      break;
    case varInteger:
      SetAsInteger(value.AsInteger());
      break;
    case varInt64:
      SetAsLargeInt(value.AsInt64());
      break;
    case varDouble:
      SetAsFloat(value.AsFloat());
      break;
    case varBoolean:
      SetAsBoolean(value.AsBoolean());
      break;
    case varString:
      SetAsString(value.AsString());
      break;
    case varDate:
      SetAsDateTime(value.AsDateTime());
      break;
    case varArray:
      AccessError("Variant");
  }
}

std::string TField::GetText(bool) const {
  return AsString();
}

std::string TField::DisplayText() const {
  std::string text;
  // When OnGetText is set, the text it leaves is the answer, even if that text is empty.
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), text, true);
    return text;
  }
  return GetText(true);
}

std::string TField::Text() const {
  std::string text;
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), text, false);
    return text;
  }
  return GetText(false);
}

void TField::SetText(const std::string& text) {
  // OnSetText replaces the conversion entirely, so the text reaches the field only through what
  // the handler does.
  if (OnSetText) {
    OnSetText(*this, text);
  } else {
    SetAsString(text);
  }
}

void TField::FocusControl() {
  // Does nothing for a detached field or a closed dataset.
  if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deFocusControl, this);
}

// ---------------------------------------------------------------------------------------------
// TStringField

TStringField::TStringField(int size, TFieldType type) : TField(type) {
  // SetSize runs before the field has a dataset, so only the negative-size check applies.
  // Transliteration is on by default.
  SetSize(size);
  SetTransliterate(true);
}

std::string TStringField::IntToText(int64_t value) {
  return IntToStr(value);
}

std::string TStringField::AsString() const {
  // Every way out returns this one string, so it is built in the caller's place and never
  // copied.
  std::string text;
  // Read for every visible cell of a grid and for every value of a scan: a dataset that can
  // deliver the text in one step does.
  if (DataSet() != nullptr && DataSet()->Active() &&
      DataSet()->GetFieldText(const_cast<TStringField*>(this), Transliterate(), text)) {
    return text;
  }
  // This is the fallback when the dataset gives no direct text: the raw record image is read and
  // converted.
  TextThroughData(text);
  return text;
}

// Kept out of line so its stack buffers (256 bytes of data and 1025 of translated text) weigh only
// on this slow path, not on every AsString call.
[[gnu::noinline]] void TStringField::TextThroughData(std::string& text) const {
  // Short values stay on the stack.
  constexpr size_t kStackRoom = 256;
  uint8_t stackData[kStackRoom];
  std::vector<uint8_t> heapData;
  uint8_t* data = stackData;
  // A value whose record image exceeds 256 bytes is read into a zero-filled heap buffer instead.
  if (size_t(DataSize()) > kStackRoom) {
    heapData.assign(size_t(DataSize()), 0);
    data = heapData.data();
  } else {
    // Only the first and last bytes of the stack buffer are zeroed, not all 256, so the text
    // starts empty and ends within the buffer.
    data[0] = 0;
    data[DataSize() - 1] = 0;
  }
  text.clear();
  // A field with no value leaves the text empty.
  if (!GetData(data)) return;
  const char* stored = reinterpret_cast<const char*>(data);
  // The text ends at the first NUL or after Size bytes, whichever comes first.
  const size_t length = strnlen(stored, size_t(std::max(Size(), 0)));
  if (!Transliterate() || length == 0) {
    text.assign(stored, length);
    return;
  }
  // Translate is promised room for four bytes a character and the NUL.
  char stackText[4 * kStackRoom + 1];
  std::vector<char> heapText;
  char* translated = stackText;
  // For example, 300 characters need 1201 bytes, more than the 1025 on the stack, so the heap
  // buffer is used.
  const size_t room = 4 * length + 1;
  if (room > sizeof stackText) {
    heapText.assign(room, '\0');
    translated = heapText.data();
  }
  // GetData wrote a NUL-terminated text: it is translated where it lies.
  data[std::min(length, size_t(DataSize()) - 1)] = 0;
  translated[0] = '\0';
  DataSet()->Translate(stored, translated, false);
  // The last byte is forced to NUL so the result stays bounded whatever the hook wrote.
  translated[room - 1] = '\0';
  text.assign(translated, strnlen(translated, room));
}

void TStringField::SetAsString(const std::string& value) {
  // The text is cut at its first NUL and translated to the OEM side when Transliterate is on. It
  // is then copied into a zeroed record image, at most Size bytes of it: with Size 10,
  // abcdefghijkl stores abcdefghij and the rest stays zero.
  CheckWritable();
  std::string text = value.substr(0, strnlen(value.c_str(), value.size()));
  if (Transliterate()) text = TranslateText(*DataSet(), text, true);
  std::vector<uint8_t> buffer(size_t(DataSize()), 0);
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), size_t(Size())));
  SetData(buffer.data());
}

int32_t TStringField::AsInteger() const {
  const std::string text = AsString();
  int32_t value = 0;
  // Raises EConvertError, whereas SetIntegerText raises EDatabaseError for the same kind of text.
  if (!TryStrToInt(text, value)) throw EConvertError(FormatMessage(SNotAnInteger, {text}));
  return value;
}

int64_t TStringField::AsLargeInt() const {
  const std::string text = AsString();
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) throw EConvertError(FormatMessage(SNotAnInteger, {text}));
  return value;
}

double TStringField::AsFloat() const {
  const std::string text = AsString();
  double value = 0;
  if (!TryStrToFloat(text, value)) throw EConvertError(FormatMessage(SNotAFloat, {text}));
  return value;
}

void TStringField::SetAsFloat(double value) {
  SetAsString(FloatToStr(value));
}

bool TStringField::AsBoolean() const {
  const std::string text = Trim(AsString());
  // Only the first letter after trimming counts. True, yes and T give true; empty text, F or 1
  // give false.
  return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == 'Y' || text[0] == 'y');
}

TDateTime TStringField::AsDateTime() const {
  // Parses with StrToDateTime, which takes a date with dashes, a time, or both; anything else
  // raises EConvertError.
  return StrToDateTime(AsString());
}

void TStringField::SetAsDateTime(TDateTime value) {
  // Stored as DateTimeToStr formats it, so a value at midnight stores the date alone.
  SetAsString(DateTimeToStr(value));
}

TVariant TStringField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

// Whole-number fields take text as a number; blank text empties them.
static void SetIntegerText(TField& field, const std::string& value) {
  // Blank text, even all spaces, clears the field instead of storing zero. Otherwise the number
  // goes through SetAsLargeInt, so the range check applies: 3000000000 in an Integer field raises
  // the range error.
  if (Trim(value).empty()) {
    field.Clear();
    return;
  }
  int64_t number = 0;
  if (!TryStrToInt64(value, number)) DatabaseErrorFmt(SNotAnInteger, {value});
  field.SetAsLargeInt(number);
}

// ---------------------------------------------------------------------------------------------
// TIntegerField and its narrower kinds

TIntegerField::TIntegerField() : TIntegerField(ftInteger, INT32_MIN, INT32_MAX) {}

// typeMin_ and typeMax_ are the limits of the storage type; the default constructor uses the full
// int32 range.
TIntegerField::TIntegerField(TFieldType type, int64_t minValue, int64_t maxValue)
    : TField(type), typeMin_(minValue), typeMax_(maxValue) {}

int TIntegerField::DataSize() const {
  // Smallint and Word images are two bytes; every other kind is four.
  return (DataType() == ftSmallint || DataType() == ftWord) ? 2 : 4;
}

int32_t TIntegerField::AsInteger() const {
  uint8_t buffer[4] = {0, 0, 0, 0};
  // A null field reads as 0.
  if (!GetData(buffer)) return 0;
  switch (DataType()) {
    case ftSmallint:
      return LoadNative<int16_t>(buffer);
    case ftWord:
      // Word loads as unsigned, so a stored 65535 reads as 65535, not -1.
      return LoadNative<uint16_t>(buffer);
    default:
      return LoadNative<int32_t>(buffer);
  }
}

void TIntegerField::CheckRange(int64_t value) const {
  int64_t low = typeMin_;
  int64_t high = typeMax_;
  // Zero for both user limits means none. Otherwise they narrow the storage type's range, so
  // limits 1 and 100 accept 1..100.
  if (minValue_ != 0 || maxValue_ != 0) {
    low = std::max(low, minValue_);
    high = std::min(high, maxValue_);
  }
  // The value and the bounds are passed as text, as SRangeError takes them.
  if (value < low || value > high) RangeError(IntToStr(value), IntToStr(low), IntToStr(high));
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  CheckRange(value);
  uint8_t buffer[4] = {0, 0, 0, 0};
  switch (DataType()) {
    case ftSmallint:
      StoreNative(buffer, int16_t(value));
      break;
    case ftWord:
      StoreNative(buffer, uint16_t(value));
      break;
    default:
      StoreNative(buffer, int32_t(value));
      break;
  }
  SetData(buffer);
}

void TIntegerField::SetAsInteger(int32_t value) {
  SetAsLargeInt(value);
}

void TIntegerField::SetAsFloat(double value) {
  // Rounds first, so 2.5 stores 2 and 3.5 stores 4. Only the storage type's range is checked here;
  // SetAsLargeInt applies the user limits. NaN fails the comparison and raises.
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= double(typeMin_) && rounded <= double(typeMax_))) {
    RangeError(FloatToStr(value), IntToStr(typeMin_), IntToStr(typeMax_));
  }
  SetAsLargeInt(int64_t(rounded));
}

double TIntegerField::AsFloat() const {
  double fraction = 0;
  // A fractional value held by the dataset wins over the integer image.
  return GetFraction(&fraction) ? fraction : double(AsInteger());
}

std::string TIntegerField::AsString() const {
  if (IsNull()) return std::string();
  double fraction = 0;
  // Fractions print through FloatToStr with 15 as its precision; null prints as empty text.
  if (GetFraction(&fraction)) return FloatToStr(fraction, 15);
  return IntToStr(AsInteger());
}

void TIntegerField::SetAsString(const std::string& value) {
  SetIntegerText(*this, value);
}

TVariant TIntegerField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsInteger());
}

// ---------------------------------------------------------------------------------------------
// TLargeintField

TLargeintField::TLargeintField() : TField(ftLargeint) {}

int64_t TLargeintField::AsLargeInt() const {
  uint8_t buffer[8] = {};
  if (!GetData(buffer)) return 0;
  return LoadNative<int64_t>(buffer);
}

void TLargeintField::SetAsLargeInt(int64_t value) {
  uint8_t buffer[8] = {};
  StoreNative(buffer, value);
  SetData(buffer);
}

int32_t TLargeintField::AsInteger() const {
  const int64_t value = AsLargeInt();
  // A value beyond int32 raises instead of wrapping.
  if (value < INT32_MIN || value > INT32_MAX) {
    RangeError(IntToStr(value), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  }
  return int32_t(value);
}

void TLargeintField::SetAsFloat(double value) {
  const double rounded = RoundHalfEven(value);
  // -9.2233720368547758e18 is -2^63. The upper test is strict because 2^63 itself does not fit
  // int64, which keeps the cast below defined.
  if (!(rounded >= -9.2233720368547758e18 && rounded < 9.2233720368547758e18)) {
    RangeError(FloatToStr(value), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  }
  SetAsLargeInt(int64_t(rounded));
}

double TLargeintField::AsFloat() const {
  double fraction = 0;
  return GetFraction(&fraction) ? fraction : double(AsLargeInt());
}

std::string TLargeintField::AsString() const {
  if (IsNull()) return std::string();
  double fraction = 0;
  if (GetFraction(&fraction)) return FloatToStr(fraction, 15);
  return IntToStr(AsLargeInt());
}

void TLargeintField::SetAsString(const std::string& value) {
  SetIntegerText(*this, value);
}

TVariant TLargeintField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsLargeInt());
}

// ---------------------------------------------------------------------------------------------
// TFloatField

TFloatField::TFloatField() : TFloatField(ftFloat) {}

TFloatField::TFloatField(TFieldType type) : TField(type) {}

double TFloatField::AsFloat() const {
  uint8_t buffer[8] = {};
  if (!GetData(buffer)) return 0;
  return LoadNative<double>(buffer);
}

void TFloatField::SetAsFloat(double value) {
  // Both limits at zero means no limit. With limits set, NaN fails the test and raises.
  if ((minValue_ != 0 || maxValue_ != 0) && !(value >= minValue_ && value <= maxValue_)) {
    RangeError(FloatToStr(value), FloatToStr(minValue_), FloatToStr(maxValue_));
  }
  uint8_t buffer[8] = {};
  StoreNative(buffer, value);
  SetData(buffer);
}

int32_t TFloatField::AsInteger() const {
  // Rounds half to even before the range test, so 2.5 reads as 2.
  const double value = RoundHalfEven(AsFloat());
  if (!(value >= INT32_MIN && value <= INT32_MAX)) {
    RangeError(FloatToStr(value), IntToStr(INT32_MIN), IntToStr(INT32_MAX));
  }
  return int32_t(value);
}

int64_t TFloatField::AsLargeInt() const {
  const double value = RoundHalfEven(AsFloat());
  if (!(value >= -9.2233720368547758e18 && value < 9.2233720368547758e18)) {
    RangeError(FloatToStr(value), IntToStr(INT64_MIN), IntToStr(INT64_MAX));
  }
  return int64_t(value);
}

std::string TFloatField::AsString() const {
  if (IsNull()) return std::string();
  // precision_ is passed to FloatToStr for the text.
  return FloatToStr(AsFloat(), precision_);
}

void TFloatField::SetAsString(const std::string& value) {
  // Blank text clears the field; text that does not parse raises EDatabaseError with the text as
  // given.
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  double number = 0;
  if (!TryStrToFloat(value, number)) DatabaseErrorFmt(SNotAFloat, {value});
  SetAsFloat(number);
}

TVariant TFloatField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsFloat());
}

// ---------------------------------------------------------------------------------------------
// TBooleanField

TBooleanField::TBooleanField() : TField(ftBoolean) {}

bool TBooleanField::AsBoolean() const {
  uint8_t buffer[2] = {0, 0};
  if (!GetData(buffer)) return false;
  // Any nonzero 16-bit value reads as true.
  return LoadNative<int16_t>(buffer) != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  uint8_t buffer[2];
  // True is stored as -1, with all bits set, and false as 0.
  StoreNative(buffer, int16_t(value ? -1 : 0));
  SetData(buffer);
}

std::string TBooleanField::AsString() const {
  if (IsNull()) return std::string();
  return AsBoolean() ? trueText_ : falseText_;
}

void TBooleanField::SetAsString(const std::string& value) {
  const std::string text = Trim(value);
  if (text.empty()) {
    Clear();
    return;
  }
  // A whole display text matches without regard to case, and so does a single letter against that
  // text's first letter: with True and False, both t and F read. True is tried first, so when both
  // texts share a first letter, that letter means true.
  auto matches = [&text](const std::string& display) {
    if (SameText(text, display)) return true;
    return text.size() == 1 && !display.empty() && SameText(text, display.substr(0, 1));
  };
  if (matches(trueText_)) {
    SetAsBoolean(true);
  } else if (matches(falseText_)) {
    SetAsBoolean(false);
  } else {
    DatabaseErrorFmt(SNotABoolean, {value});
  }
}

void TBooleanField::SetDisplayValues(const std::string& values) {
  const size_t separator = values.find(';');
  // Yes;No gives Yes and No. Text without a semicolon sets the true text and leaves the false text
  // empty.
  trueText_ = values.substr(0, separator);
  falseText_ = separator == std::string::npos ? std::string() : values.substr(separator + 1);
}

TVariant TBooleanField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsBoolean());
}

// ---------------------------------------------------------------------------------------------
// TDateTimeField, TDateField, TTimeField

TDateTimeField::TDateTimeField() : TField(ftDateTime) {}

TDateTimeField::TDateTimeField(TFieldType type) : TField(type) {}

TDateTime TDateTimeField::AsDateTime() const {
  uint8_t buffer[8] = {};
  // A null value reads as 0, which is 1899-12-30.
  if (!GetData(buffer)) return 0;
  return LoadNative<double>(buffer);
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  // A date field keeps the day only, a time field the time of day only.
  if (DataType() == ftDate) value = DateOf(value);
  // DateOf truncates toward zero and TimeOf takes the absolute fraction, so -1.25 stores -1 in a
  // date field and 0.25 in a time field.
  if (DataType() == ftTime) value = TimeOf(value);
  uint8_t buffer[8] = {};
  StoreNative(buffer, value);
  SetData(buffer);
}

std::string TDateTimeField::AsString() const {
  if (IsNull()) return std::string();
  const TDateTime value = AsDateTime();
  switch (DataType()) {
    case ftDate:
      return DateToStr(value);
    case ftTime:
      return TimeToStr(value);
    default:
      return DateTimeToStr(value);
  }
}

void TDateTimeField::SetAsString(const std::string& value) {
  if (Trim(value).empty()) {
    Clear();
    return;
  }
  TDateTime result = 0;
  switch (DataType()) {
    case ftDate:
      // A date field takes a full date-time text and keeps only the day: 2023-01-05 10:30 stores
      // the 5th at midnight, because SetAsDateTime drops the time.
      if (!TryStrToDateTime(value, result)) {
        throw EConvertError(FormatMessage(SInvalidDate, {value}));
      }
      break;
    case ftTime:
      // A time field accepts a time alone, not a date.
      if (!TryStrToTime(value, result)) throw EConvertError(FormatMessage(SInvalidTime, {value}));
      break;
    default:
      result = StrToDateTime(value);
      break;
  }
  SetAsDateTime(result);
}

TVariant TDateTimeField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant::FromDateTime(AsDateTime());
}

// ---------------------------------------------------------------------------------------------
// TBinaryField

TBinaryField::TBinaryField(TFieldType type, int size) : TField(type) {
  SetSize(size);
}

std::string TBinaryField::AsString() const {
  std::vector<uint8_t> buffer(size_t(DataSize()), 0);
  if (!GetData(buffer.data())) return std::string();
  if (DataType() == ftVarBytes) {
    // A VarBytes image carries a 16-bit length ahead of its data. The length is capped at Size so
    // the copy stays within the bytes the field keeps.
    const size_t length = std::min<size_t>(LoadNative<uint16_t>(buffer.data()), size_t(Size()));
    return std::string(reinterpret_cast<const char*>(buffer.data()) + 2, length);
  }
  // Fixed bytes return the whole image, trailing zeros included.
  return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

void TBinaryField::SetAsString(const std::string& value) {
  std::vector<uint8_t> buffer(size_t(DataSize()), 0);
  // Longer input is cut to Size: with Size 4, abcdef stores abcd, after a length prefix of 4 for
  // VarBytes.
  const size_t length = std::min(value.size(), size_t(Size()));
  if (DataType() == ftVarBytes) {
    StoreNative(buffer.data(), uint16_t(length));
    std::memcpy(buffer.data() + 2, value.data(), length);
  } else {
    std::memcpy(buffer.data(), value.data(), length);
  }
  SetData(buffer.data());
}

TVariant TBinaryField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

// ---------------------------------------------------------------------------------------------
// TBlobField, TMemoField

TBlobField::TBlobField(TFieldType type) : TField(type) {}

TMemoField::TMemoField(TFieldType type) : TBlobField(type) {
  // Memo text is transliterated by default, like string fields.
  SetTransliterate(true);
}

std::string TBlobField::AsString() const {
  if (DataSet() == nullptr) DatabaseErrorFmt(SNoDataset, {FieldName()});
  // A closed dataset gives empty text; a dataset that opens no read stream raises the conversion
  // error.
  if (!DataSet()->Active()) return std::string();
  std::unique_ptr<TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  if (!stream) AccessError("String");
  const int64_t size = stream->Size();
  std::string contents(size_t(size > 0 ? size : 0), '\0');
  stream->SetPosition(0);
  // Reading starts at position 0, and the result is shrunk to the bytes actually read, so a short
  // read returns only what arrived.
  const int64_t got = contents.empty() ? 0 : stream->Read(contents.data(), size);
  contents.resize(size_t(got > 0 ? got : 0));
  return contents;
}

void TBlobField::SetAsString(const std::string& value) {
  CheckWritable();
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
  if (!stream) AccessError("String");
  // Empty text writes no bytes to the stream.
  if (!value.empty()) stream->WriteBuffer(value.data(), int64_t(value.size()));
}

TVariant TBlobField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

void TBlobField::LoadFromStream(TStream& source) {
  CheckWritable();
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(this, bmWrite);
  // Writes through a bmWrite stream from the dataset, after the same writability checks as any
  // setter.
  if (!stream) AccessError("Stream");
  stream->CopyFrom(source, 0);
}

void TBlobField::SaveToStream(TStream& target) const {
  // Reads the whole blob into memory through AsString before writing it out.
  const std::string contents = AsString();
  if (!contents.empty()) target.WriteBuffer(contents.data(), int64_t(contents.size()));
}

int64_t TBlobField::BlobSize() const {
  if (DataSet() == nullptr || !DataSet()->Active()) return 0;
  std::unique_ptr<TStream> stream =
      DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  // Zero when the dataset is closed or opens no stream.
  return stream ? stream->Size() : 0;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size) {
  // Maps each stored type to the field class that reads its image; the size matters only for
  // strings, BCD and byte fields. Types with no class here, such as ftCursor or ftADT, raise the
  // unknown-type error with the type's name.
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return std::make_unique<TStringField>(size, type);
    case ftSmallint:
      return std::make_unique<TSmallintField>();
    case ftInteger:
      return std::make_unique<TIntegerField>();
    case ftWord:
      return std::make_unique<TWordField>();
    case ftAutoInc:
      return std::make_unique<TAutoIncField>();
    case ftLargeint:
      return std::make_unique<TLargeintField>();
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftFloat:
      return std::make_unique<TFloatField>();
    case ftCurrency:
      return std::make_unique<TCurrencyField>();
    case ftBCD:
    case ftFMTBcd: {
      auto field = std::make_unique<TBCDField>();
      field->SetSize(size);
      return field;
    }
    case ftDate:
      return std::make_unique<TDateField>();
    case ftTime:
      return std::make_unique<TTimeField>();
    case ftDateTime:
    case ftTimeStamp:
      return std::make_unique<TDateTimeField>();
    case ftBytes:
      return std::make_unique<TBytesField>(size);
    case ftVarBytes:
      return std::make_unique<TVarBytesField>(size);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return std::make_unique<TBlobField>(type);
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
      return std::make_unique<TMemoField>(type);
    case ftGraphic:
      return std::make_unique<TGraphicField>();
    default:
      DatabaseErrorFmt(SUnknownFieldType, {FieldTypeName(type)});
  }
}

// ---------------------------------------------------------------------------------------------
// TFields

TField& TFields::operator[](int index) const {
  // An out-of-range index raises EDatabaseError with the index and no component name.
  if (index < 0 || index >= Count()) {
    throw EDatabaseError(FormatMessage(SIndexOutOfRange, {index}));
  }
  return *fields_[size_t(index)];
}

TField* TFields::FindField(const std::string& name) const {
  for (const auto& field : fields_) {
    // Names are compared without regard to case, and the first match wins.
    if (SameText(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TFields::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (field == nullptr) {
    // The dataset's name, when there is one, is put in front of the message.
    DatabaseErrorFmt(SFieldNotFound, {name}, dataSet_ ? dataSet_->Name() : std::string());
  }
  return *field;
}

TField* TFields::FieldByNumber(int fieldNo) const {
  for (const auto& field : fields_) {
    // A linear search by FieldNo that returns nullptr when nothing matches.
    if (field->FieldNo() == fieldNo) return field.get();
  }
  return nullptr;
}

int TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    // Matches by identity, not by name; gives -1 for a field not in this list.
    if (fields_[i].get() == field) return int(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// TFieldDef, TFieldDefs

void TFieldDef::SetName(const std::string& name) {
  auto* defs = static_cast<TFieldDefs*>(Collection());
  if (defs != nullptr) {
    const int existing = defs->IndexOf(name);
    // The match may be this item itself, so renaming ID to id passes, while taking another
    // definition's name raises.
    if (existing >= 0 && &defs->Items(existing) != this) {
      DatabaseErrorFmt(SDuplicateFieldName, {name},
                       defs->DataSet() ? defs->DataSet()->Name() : std::string());
    }
  }
  name_ = name;
  Changed();
}

void TFieldDef::Assign(const TCollectionItem& source) {
  const auto* def = dynamic_cast<const TFieldDef*>(&source);
  if (def == nullptr) TCollectionItem::Assign(source);
  // The name goes through SetName, so copying a definition into a collection that already holds
  // that name raises.
  SetName(def->name_);
  dataType_ = def->dataType_;
  size_ = def->size_;
  precision_ = def->precision_;
  required_ = def->required_;
  Changed();
}

TField& TFieldDef::CreateField() {
  auto* defs = static_cast<TFieldDefs*>(Collection());
  TDataSet* dataSet = defs ? defs->DataSet() : nullptr;
  // Only a definition owned by a dataset's TFieldDefs can make a field.
  if (dataSet == nullptr) DatabaseErrorFmt(SNoDataset, {name_});
  std::unique_ptr<TField> field = CreateFieldOfType(dataType_, size_);
  // The new field has no dataset yet, so naming it skips the inactive check. AddField then takes
  // ownership and returns the attached field.
  field->SetFieldName(name_);
  field->SetRequired(required_);
  // Precision is copied only to BCD fields, and only when it is positive.
  if (auto* bcd = dynamic_cast<TBCDField*>(field.get()); bcd != nullptr && precision_ > 0) {
    bcd->SetPrecision(precision_);
  }
  return dataSet->AddField(std::move(field));
}

TFieldDefs::TFieldDefs(TDataSet* dataSet)
    : TCollection(dataSet, [] { return std::make_unique<TFieldDef>(); }), dataSet_(dataSet) {}

TFieldDef& TFieldDefs::Items(int index) const {
  return static_cast<TFieldDef&>(TCollection::Items(index));
}

TFieldDef& TFieldDefs::AddFieldDef() {
  return static_cast<TFieldDef&>(TCollection::Add());
}

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
  const std::string owner = dataSet_ ? dataSet_->Name() : std::string();
  // Every check runs before an item is added, so a refused name or size leaves the collection
  // unchanged.
  if (name.empty()) DatabaseError(SNeedFieldName, owner);
  if (IndexOf(name) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {name}, owner);
  if (size < 0) DatabaseErrorFmt(SInvalidFieldSize, {size}, owner);
  TFieldDef& def = AddFieldDef();
  def.SetName(name);
  def.SetDataType(dataType);
  def.SetSize(size);
  def.SetRequired(required);
  return def;
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    // Case-insensitive and first match; -1 when the name is absent.
    if (SameText(Items(i).Name(), name)) return i;
  }
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : &Items(index);
}

TFieldDef& TFieldDefs::FieldDefByName(const std::string& name) const {
  TFieldDef* def = Find(name);
  if (def == nullptr) {
    DatabaseErrorFmt(SFieldNotFound, {name}, dataSet_ ? dataSet_->Name() : std::string());
  }
  return *def;
}

void TFieldDefs::Update() {
  // Asks the dataset to rebuild its definitions; a collection without a dataset does nothing.
  if (dataSet_ != nullptr) dataSet_->UpdateFieldDefs();
}

void TFieldDefs::Update(TCollectionItem*) {
  // Any item change clears updated_, marking the definitions as no longer current.
  updated_ = false;
}

}  // namespace platform
