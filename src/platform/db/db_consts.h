// Every message text the dataset framework raises, in one place. %s and %d are filled by
// FormatMessage (db_error.h) in order.
#pragma once

namespace platform {

// Dataset state.
inline constexpr const char* SActiveDataset = "Operation cannot be performed on an active dataset";
inline constexpr const char* SInactiveDataset =
    "Operation cannot be performed on an inactive dataset";
// CheckWritable raises this, with the dataset's name as the component, when a data field is
// written outside the edit, insert, set-key and new-value states.
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SDatasetReadOnly = "Dataset is read-only.";
inline constexpr const char* SDatasetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SInvalidBookmark = "Bookmark is not valid for this dataset";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
// Filled with the index as an integer argument, as TFields::operator[] does.
inline constexpr const char* SIndexOutOfRange = "List index (%d) out of bounds";

// Fields and field definitions.
inline constexpr const char* SFieldNotFound = "Field not found : \"%s\"";
// Names are compared without regard to case, so ID and id collide.
inline constexpr const char* SDuplicateFieldName = "Duplicate fieldname : \"%s\"";
inline constexpr const char* SNeedFieldName = "Field needs a name";
inline constexpr const char* SNoDataset = "No dataset assigned for field : \"%s\"";
// Takes the field's display name, as CheckWritable passes it.
inline constexpr const char* SReadOnlyField = "Field %s cannot be modified, it is read-only.";
inline constexpr const char* SNeedField = "Field %s is required, but not supplied.";
// The type name comes first and the field's display name second, in the order AccessError passes
// them.
inline constexpr const char* SInvalidTypeConversion = "Invalid type conversion to %s in field %s";
inline constexpr const char* SFieldTypeMismatch =
    "Type mismatch for field %s, expecting: %s actual: %s";
inline constexpr const char* SUnknownFieldType = "Unknown field type : %s";
// Takes an integer argument: the negative size that SetSize or TFieldDefs::Add refused.
inline constexpr const char* SInvalidFieldSize = "Invalid field size : %d";
// Takes four texts in order: the value, the low bound, the high bound and the field's display
// name. Callers format the numbers themselves.
inline constexpr const char* SRangeError = "%s is not between %s and %s for %s";
// Reading a string field as a number raises this as EConvertError; setting a number field from
// text raises it as EDatabaseError.
inline constexpr const char* SNotAnInteger = "\"%s\" is not a valid integer";
inline constexpr const char* SNotAFloat = "\"%s\" is not a valid float";
inline constexpr const char* SNotABoolean = "\"%s\" is not a valid boolean";
inline constexpr const char* SFieldReadOnlyDataset =
    "Cannot modify field %s of a read-only dataset";

// Conversions of the runtime (EConvertError, EVariantError).
inline constexpr const char* SInvalidDate = "\"%s\" is not a valid date";
inline constexpr const char* SInvalidTime = "\"%s\" is not a valid time";
inline constexpr const char* SInvalidDateTime = "\"%s\" is not a valid date and time";
// Carries no argument, so it does not say which part of the date was out of range.
inline constexpr const char* SDateEncodeError = "Invalid argument to date encode";
inline constexpr const char* STimeEncodeError = "Invalid argument to time encode";
inline constexpr const char* SVariantConvert =
    "Could not convert variant of type (%s) into type (%s)";
inline constexpr const char* SVariantArrayIndex = "Variant array index out of bounds";

// Collections.
inline constexpr const char* SAssignError = "Cannot assign a %s to a %s";
inline constexpr const char* SAbort = "Operation aborted";

}  // namespace platform
