// Field objects and field definitions of a dataset. A TField reads and writes one column of
// the dataset's current record through the dataset's GetFieldData / SetFieldData hooks and
// converts between its native in-memory format and the other value types; a TFieldDef
// describes a column as the dataset reports it.
//
// Native in-memory formats (what GetFieldData delivers and SetFieldData receives; the value
// decoder of a dataset writes exactly these):
//   ftString, ftFixedChar, ftWideString  Size + 1 bytes: the text in the table's code page,
//                                        NUL-terminated (shorter texts end at the NUL)
//   ftSmallint                           int16, host byte order
//   ftWord                               uint16
//   ftInteger, ftAutoInc                 int32
//   ftLargeint                           int64
//   ftBoolean                            int16 "WordBool": 0 false, any other value true;
//                                        the fields write -1 for true
//   ftFloat, ftCurrency, ftBCD, ftFMTBcd double
//   ftDate, ftTime, ftDateTime,
//   ftTimeStamp                          double TDateTime (days since 1899-12-30, date_time.h)
//   ftBytes                              Size bytes
//   ftVarBytes                           uint16 length, then Size bytes
//   ftBlob, ftMemo, ftGraphic, ...       no data through these hooks (DataSize 0): the
//                                        contents move through the dataset's CreateBlobStream;
//                                        GetFieldData(field, nullptr) answers whether a value
//                                        is present
// Every buffer is DataSize() bytes; GetFieldData may be called with a null buffer to ask only
// whether the field has a value, SetFieldData with a null buffer to make it empty (Null).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/collection.h"
#include "platform/db/date_time.h"
#include "platform/db/field_type.h"
#include "platform/db/variant.h"

namespace platform {

class TDataSet;
class TStream;

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// The name of a field type as messages show it ("ftString" -> "String").
std::string FieldTypeName(TFieldType type);

class TField : public TComponent {
 public:
  using TFieldNotifyEvent = std::function<void(TField&)>;
  using TFieldGetTextEvent = std::function<void(TField&, std::string& text, bool displayText)>;
  using TFieldSetTextEvent = std::function<void(TField&, const std::string& text)>;

  explicit TField(TFieldType dataType);
  ~TField() override;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  std::string ClassName() const override { return "TField"; }

  TDataSet* DataSet() const { return dataSet_; }
  const std::string& FieldName() const { return fieldName_; }
  // Field names may only change while the dataset is closed.
  void SetFieldName(const std::string& name);
  // 1-based position of the column in the dataset's field definitions; -1 for calculated
  // and lookup fields; 0 before the fields are bound.
  int FieldNo() const { return fieldNo_; }
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  void SetSize(int size);
  // Bytes of the native format (see the top of this file).
  virtual int DataSize() const;
  // Offset of a calculated field's flag byte in the calculated-field area of a record buffer
  // (set when fields are bound; the value follows the flag byte).
  int Offset() const { return offset_; }

  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return fieldKind_ == fkCalculated; }
  void SetCalculated(bool value) { SetFieldKind(value ? fkCalculated : fkData); }
  bool Lookup() const { return fieldKind_ == fkLookup; }

  std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }
  std::string DisplayName() const { return DisplayLabel(); }
  int DisplayWidth() const;
  void SetDisplayWidth(int width) { displayWidth_ = width; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  // String and memo fields pass their text through the dataset's Translate.
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool value) { transliterate_ = value; }
  // True while the field is attached to an open dataset's field definitions.
  bool Bound() const { return bound_; }
  // Whether the field may be written: not read-only, and the dataset can be modified.
  bool CanModify() const;

  // Raw access through the dataset hooks.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);
  // An integer field's stored value when it is no whole number (see
  // TDataSet::GetFieldFraction); false when the integer value is the whole value.
  bool GetFraction(double* value) const;

  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual double AsCurrency() const { return AsFloat(); }
  virtual void SetAsCurrency(double value) { SetAsFloat(value); }
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  // Null when the field has no value.
  virtual TVariant AsVariant() const;
  // Null and Unassigned clear the field; other values go through the matching setter.
  virtual void SetAsVariant(const TVariant& value);
  TVariant Value() const { return AsVariant(); }
  void SetValue(const TVariant& value) { SetAsVariant(value); }

  // The text a grid shows and edits: OnGetText / OnSetText when assigned, else AsString.
  std::string DisplayText() const;
  std::string Text() const;
  void SetText(const std::string& text);

  // Asks the controls bound to the dataset to focus this field's editor.
  void FocusControl();

  TFieldNotifyEvent OnChange;
  // Runs before a value is stored; raising there refuses the value.
  TFieldNotifyEvent OnValidate;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

 protected:
  // Names the field in error messages.
  [[noreturn]] void AccessError(const std::string& typeName) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;
  void SetDataType(TFieldType type) { dataType_ = type; }
  virtual std::string GetText(bool displayText) const;
  // Raises when the field may not be written in the dataset's current state.
  void CheckWritable() const;

 private:
  friend class TDataSet;
  friend class TFields;

  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  TFieldType dataType_;
  int size_ = 0;
  int fieldNo_ = 0;
  int offset_ = 0;
  TFieldKind fieldKind_ = fkData;
  std::string displayLabel_;
  int displayWidth_ = 0;
  bool readOnly_ = false;
  bool required_ = false;
  bool visible_ = true;
  bool transliterate_ = false;
  bool bound_ = false;
};

class TStringField : public TField {
 public:
  explicit TStringField(int size = 20, TFieldType type = ftString);
  std::string ClassName() const override { return "TStringField"; }
  int DataSize() const override { return Size() + 1; }
  bool FixedChar() const { return DataType() == ftFixedChar; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsString(IntToText(value)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsString(IntToText(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override { SetAsString(value ? "T" : "F"); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TVariant AsVariant() const override;

 private:
  // AsString through GetData and Translate, for datasets that cannot give the text in one
  // step; kept out of AsString so the one-step path has a small frame.
  void TextThroughData(std::string& text) const;
  static std::string IntToText(int64_t value);
};

// Whole numbers of 32 bits and the narrower kinds, which check their range on writing.
class TIntegerField : public TField {
 public:
  TIntegerField();
  std::string ClassName() const override { return "TIntegerField"; }
  int DataSize() const override;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override { return AsInteger(); }
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override { return AsInteger() != 0; }
  void SetAsBoolean(bool value) override { SetAsInteger(value ? 1 : 0); }
  TVariant AsVariant() const override;
  int64_t MinValue() const { return minValue_; }
  int64_t MaxValue() const { return maxValue_; }
  void SetMinValue(int64_t value) { minValue_ = value; }
  void SetMaxValue(int64_t value) { maxValue_ = value; }

 protected:
  explicit TIntegerField(TFieldType type, int64_t minValue, int64_t maxValue);

 private:
  // The range of the native type, narrowed by Min/MaxValue when they are not both 0.
  void CheckRange(int64_t value) const;
  int64_t typeMin_;
  int64_t typeMax_;
  int64_t minValue_ = 0;
  int64_t maxValue_ = 0;
};
using TLongintField = TIntegerField;

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint, INT16_MIN, INT16_MAX) {}
  std::string ClassName() const override { return "TSmallintField"; }
};

class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(ftWord, 0, UINT16_MAX) {}
  std::string ClassName() const override { return "TWordField"; }
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc, INT32_MIN, INT32_MAX) {}
  std::string ClassName() const override { return "TAutoIncField"; }
};

class TLargeintField : public TField {
 public:
  TLargeintField();
  std::string ClassName() const override { return "TLargeintField"; }
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override { return AsLargeInt() != 0; }
  void SetAsBoolean(bool value) override { SetAsLargeInt(value ? 1 : 0); }
  TVariant AsVariant() const override;
};

class TFloatField : public TField {
 public:
  TFloatField();
  std::string ClassName() const override { return "TFloatField"; }
  int DataSize() const override { return 8; }
  // Significant digits of AsString (15 by default).
  int Precision() const { return precision_; }
  void SetPrecision(int value) { precision_ = value < 2 ? 2 : (value > 18 ? 18 : value); }
  bool Currency() const { return currency_; }
  void SetCurrency(bool value) { currency_ = value; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(double(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  bool AsBoolean() const override { return AsFloat() != 0; }
  TDateTime AsDateTime() const override { return AsFloat(); }
  void SetAsDateTime(TDateTime value) override { SetAsFloat(value); }
  TVariant AsVariant() const override;
  double MinValue() const { return minValue_; }
  double MaxValue() const { return maxValue_; }
  void SetMinValue(double value) { minValue_ = value; }
  void SetMaxValue(double value) { maxValue_ = value; }

 protected:
  explicit TFloatField(TFieldType type);

 private:
  int precision_ = 15;
  bool currency_ = false;
  double minValue_ = 0;
  double maxValue_ = 0;
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(ftCurrency) { SetCurrency(true); }
  std::string ClassName() const override { return "TCurrencyField"; }
};

// Fixed-point numbers kept as double; Size is the number of decimals, Precision the number of
// digits.
class TBCDField : public TFloatField {
 public:
  TBCDField() : TFloatField(ftBCD) { SetSize(4); }
  std::string ClassName() const override { return "TBCDField"; }
};

class TBooleanField : public TField {
 public:
  TBooleanField();
  std::string ClassName() const override { return "TBooleanField"; }
  int DataSize() const override { return 2; }
  std::string AsString() const override;
  // Takes the true or false display text (any letter case) or its first letter.
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  void SetAsInteger(int32_t value) override { SetAsBoolean(value != 0); }
  TVariant AsVariant() const override;
  // "True;False" by default: the texts shown for true and false.
  void SetDisplayValues(const std::string& values);

 private:
  std::string trueText_ = "True";
  std::string falseText_ = "False";
};

// Date, time and date-time fields share the TDateTime format; they differ in their text.
class TDateTimeField : public TField {
 public:
  TDateTimeField();
  std::string ClassName() const override { return "TDateTimeField"; }
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TVariant AsVariant() const override;

 protected:
  explicit TDateTimeField(TFieldType type);
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}
  std::string ClassName() const override { return "TDateField"; }
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}
  std::string ClassName() const override { return "TTimeField"; }
};

// Raw bytes of fixed (TBytesField) or variable (TVarBytesField) length; AsString is the bytes.
class TBinaryField : public TField {
 public:
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TVariant AsVariant() const override;

 protected:
  TBinaryField(TFieldType type, int size);
};

class TBytesField : public TBinaryField {
 public:
  explicit TBytesField(int size = 16) : TBinaryField(ftBytes, size) {}
  std::string ClassName() const override { return "TBytesField"; }
  int DataSize() const override { return Size(); }
};

class TVarBytesField : public TBinaryField {
 public:
  explicit TVarBytesField(int size = 16) : TBinaryField(ftVarBytes, size) {}
  std::string ClassName() const override { return "TVarBytesField"; }
  int DataSize() const override { return Size() + 2; }
};

// Contents of any length, read and written through the dataset's CreateBlobStream.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = ftBlob);
  std::string ClassName() const override { return "TBlobField"; }
  int DataSize() const override { return 0; }
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TVariant AsVariant() const override;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  int64_t BlobSize() const;
  bool IsBlob() const { return true; }
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TFieldType type = ftMemo);
  std::string ClassName() const override { return "TMemoField"; }
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}
  std::string ClassName() const override { return "TGraphicField"; }
};

// A new field object of the class the framework uses for a field type (TStringField for
// ftString, ...); raises "Unknown field type" for types without a field class.
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size);

// The fields of a dataset, in order; the list owns them.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
  int Count() const { return int(fields_.size()); }
  TField& operator[](int index) const;
  TField* FindField(const std::string& name) const;
  TField& FieldByName(const std::string& name) const;
  // The field bound to column fieldNo, or null.
  TField* FieldByNumber(int fieldNo) const;
  int IndexOf(const TField* field) const;

 private:
  friend class TDataSet;
  TDataSet* dataSet_;
  std::vector<std::unique_ptr<TField>> fields_;
};

class TFieldDefs;

class TFieldDef : public TCollectionItem {
 public:
  std::string ClassName() const override { return "TFieldDef"; }
  const std::string& Name() const { return name_; }
  // A name must be unique in its collection (letter case ignored): "Duplicate fieldname".
  void SetName(const std::string& name);
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type) { dataType_ = type; }
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  // 1-based position in the collection.
  int FieldNo() const { return Index() + 1; }
  std::string DisplayName() const override { return name_; }
  void Assign(const TCollectionItem& source) override;

  // Creates the field object for this definition in the dataset of the collection and returns
  // it (the dataset owns it). The dataset must be closed, or be opening.
  TField& CreateField();

 private:
  std::string name_;
  TFieldType dataType_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  bool required_ = false;
};

class TFieldDefs : public TCollection {
 public:
  explicit TFieldDefs(TDataSet* dataSet);
  std::string ClassName() const override { return "TFieldDefs"; }
  TDataSet* DataSet() const { return dataSet_; }
  TFieldDef& Items(int index) const;
  TFieldDef& operator[](int index) const { return Items(index); }
  // A new definition at the end; raises "Field needs a name" for an empty name and
  // "Duplicate fieldname" for a name already present.
  TFieldDef& Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
  TFieldDef& AddFieldDef();
  // -1 when no definition has that name (letter case ignored).
  int IndexOf(const std::string& name) const;
  TFieldDef* Find(const std::string& name) const;
  // Like Find, but raises "Field not found" naming the dataset.
  TFieldDef& FieldDefByName(const std::string& name) const;
  // Makes the definitions current by asking the dataset (its InitFieldDefs).
  void Update();
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }

 protected:
  void Update(TCollectionItem* item) override;

 private:
  TDataSet* dataSet_;
  bool updated_ = false;
};

}  // namespace platform
