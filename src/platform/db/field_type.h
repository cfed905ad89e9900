// Dataset field types, numbered as the data-access classes number them (ordinals are stored
// and shown in messages, so the order must not change).
#pragma once

namespace platform {

enum TFieldType : int {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
};

// The whole-number types: their values are integers of 16, 32 or 64 bits.
constexpr bool IsIntegerType(TFieldType type) {
  return type == ftSmallint || type == ftWord || type == ftInteger || type == ftAutoInc ||
         type == ftLargeint;
}

}  // namespace platform
