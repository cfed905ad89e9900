#include "tablefile/dbf_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_header_layout.h"
#include "tablefile/dbf_lang.h"
#include "tablefile/engine_settings.h"
#include "tablefile/field_descriptors.h"
#include "tablefile/memo_file.h"

namespace dbf {

namespace {

constexpr int kMaxLanguageNameLength = 31;
// FoxPro tables keep room for a database back-link after the terminator.
constexpr int kFoxProBacklinkSize = 263;
constexpr int kMaxFieldCount = 4095;
constexpr int kMaxWord = 65535;

bool IsDBase7(TableVersion version) {
  return version >= tvDBase7;
}

// Version byte and language byte to table version; false when the byte is no table of ours.
bool VersionFromHeader(uint8_t versionByte, uint8_t languageByte, TableVersion& version) {
  switch (versionByte & 0x07) {
    case 3:
      // With memos the version byte names the memo layout its .dbt holds: 0x83 dBase III
      // (text ended by 1A 1A), 0x8B and 0xCB dBase IV (block headers), whatever the language
      // byte; many writers give dBase III tables a code page. Without memos dBase III and IV
      // both write 0x03, and only dBase IV names a language driver.
      if (versionByte == 0x83) {
        version = tvDBase3;
      } else if (versionByte == 0x8B || versionByte == 0xCB) {
        version = tvDBase4;
      } else {
        version = languageByte == 0 ? tvDBase3 : tvDBase4;
      }
      return true;
    case 4:
      version = tvDBase7;
      return true;
    case 2:
    case 5:
      version = tvFoxPro;
      return true;
    default:
      break;
  }
  if ((versionByte & 0xFE) == 0x30 || versionByte == 0xF5 || versionByte == 0xFB) {
    version = tvFoxPro;
    return true;
  }
  return false;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Visual FoxPro marks what older FoxPro versions cannot read: 0x30 for its binary types, 0x31
// with an autoincrement field, 0x32 with varchar, varbinary or blob fields; plain FoxPro
// tables are 0x02 (0xF5 once memo fields are counted).
uint8_t FoxProVersionByte(const std::vector<TDbfFieldDef*>& fields) {
  uint8_t versionByte = 0x02;
  for (const TDbfFieldDef* def : fields) {
    const char letter = def->NativeFieldType();
    if (letter == 'V' || letter == 'Q' || letter == 'W') return 0x32;
    if (versionByte == 0x02 && std::strchr("+0OTY", letter) && letter != '\0') versionByte = 0x30;
    if (letter == '+') versionByte = 0x31;
  }
  return versionByte;
}

}  // namespace

TDbfFile::TDbfFile() : fieldDefs_(this) {
  // Records are read and written while other processes write and read them.
  SetPageIoLocking(true);
}

TDbfFile::~TDbfFile() {
  try {
    CloseTable();
  } catch (...) {
    // Failed writes while closing are recorded in the write-failure flag.
  }
}

uint8_t TDbfFile::LanguageByte() const {
  return HeaderSize() > kHdrLanguageId ? HeaderBuffer()[kHdrLanguageId] : 0;
}

uint32_t TDbfFile::HeaderRecordCount() const {
  return HeaderSize() >= kMainHeaderSize ? GetLE32(HeaderBuffer() + kHdrRecordCount) : 0;
}

void TDbfFile::LastUpdateDate(int& year, int& month, int& day) const {
  const uint8_t* header = HeaderBuffer();
  year = YearFromHeaderByte(header[kHdrYear]);
  month = header[kHdrMonth];
  day = header[kHdrDay];
}

std::string TDbfFile::LanguageDriverName() const {
  if (!IsDBase7(version_) || HeaderSize() < kHdr7LanguageName + kLanguageNameSize) return {};
  return std::string(reinterpret_cast<const char*>(HeaderBuffer()) + kHdr7LanguageName,
                     kLanguageNameSize);
}

bool TDbfFile::HasMemoFields() const {
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    if (fieldDefs_[i]->IsMemoType()) return true;
  }
  return false;
}

std::string TDbfFile::MemoExtension() const {
  return version_ == tvFoxPro ? ".fpt" : ".dbt";
}

std::string TDbfFile::CompanionFileName(const std::string& lowerCaseExtension) const {
  std::filesystem::path path(FileName());
  const std::string oldExtension = path.extension().string();
  const std::string caseModel = oldExtension.empty() ? path.stem().string() : oldExtension;
  const bool upper = std::none_of(caseModel.begin(), caseModel.end(),
                                  [](unsigned char c) { return std::islower(c); }) &&
                     std::any_of(caseModel.begin(), caseModel.end(),
                                 [](unsigned char c) { return std::isupper(c); });
  std::string extension = upper ? platform::AsciiUpper(lowerCaseExtension) : lowerCaseExtension;
  path.replace_extension(extension);
  return path.string();
}

void TDbfFile::SetRecordSize(int32_t size) {
  TPagedFile::SetRecordSize(size);
  previousRecord_.assign(size_t(std::max(size, 0)), 0);
}

// ---- opening

void TDbfFile::OpenTable() {
  try {
    OpenTableFile();
  } catch (EDbfError& e) {
    e.SetFileName(FileName());  // every refusal names the table
    throw;
  }
}

bool TDbfFile::ProductionIndexLinked() const {
  const uint8_t flags = HeaderBuffer()[kHdrMdxFlag];
  return version_ == tvFoxPro ? (flags & kFoxStructuralCdxFlag) != 0 : flags != 0;
}

void TDbfFile::SetProductionIndexLink(bool linked) {
  uint8_t& flags = HeaderBuffer()[kHdrMdxFlag];
  if (version_ == tvFoxPro) {
    // The other FoxPro table flags (memo, database container) stay as they are.
    flags = uint8_t(linked ? flags | kFoxStructuralCdxFlag : flags & ~kFoxStructuralCdxFlag);
  } else {
    flags = linked ? 1 : 0;
  }
}

void TDbfFile::OpenTableFile() {
  if (IsOpen()) return;
  mustClose_ = false;
  mustCloseReason_.clear();
  missingProductionIndex_.clear();
  finishedInterruptedPack_ = false;
  if (Mode() != pmMemoryNew && Mode() != pmMemoryExisting && !IsNewFile()) {
    finishedInterruptedPack_ = RecoverInterruptedPack(FileName());
  }
  OpenStream();
  bool headerChanged = false;
  if (!IsNewFile()) {
    const int64_t fileSize = Stream()->Size();
    if (fileSize < kMainHeaderSize) {
      RefuseTable("the file is " + std::to_string(fileSize) +
                  " bytes long, shorter than a table header (32 bytes)");
    }
    SetHeaderSize(kMainHeaderSize);
    const uint8_t* header = HeaderBuffer();
    if (!VersionFromHeader(header[kHdrVersion], header[kHdrLanguageId], version_)) {
      char reason[64];
      std::snprintf(reason, sizeof reason, "version byte 0x%02X is no table version",
                    unsigned(header[kHdrVersion]));
      RefuseTable(reason);
    }
    fieldDefs_.SetDbfVersion(version_);
    RefreshCodec();
    const int32_t headerWord = GetLE16(header + kHdrHeaderSize);
    const int32_t recordWord = GetLE16(header + kHdrRecordSize);
    if (headerWord == 0 || recordWord == 0) {
      mustCloseReason_ = headerWord == 0 ? "the header size (bytes 8-9) is 0"
                                         : "the record size (bytes 10-11) is 0";
      SetRecordSize(0);
      SetHeaderSize(0);
      SetRecordCount(0);
      mustClose_ = true;
      return;
    }
    // The header area must hold the fixed header and at least one descriptor (some writers
    // leave out the terminator).
    if (headerWord < FixedHeaderSize(version_)) {
      RefuseTable("header size " + std::to_string(headerWord) +
                  " is smaller than the fixed header (" +
                  std::to_string(FixedHeaderSize(version_)) + " bytes)");
    }
    if (headerWord < FixedHeaderSize(version_) + DescriptorSize(version_)) {
      throw EDbfError(Format(STRING_INVALID_FIELD_COUNT, {0}));
    }
    SetRecordSize(recordWord);
    SetHeaderSize(headerWord);

    // The record count follows the file size; the stored count and date stay as found until
    // records change, so opening a table to browse it changes nothing in it.
    DeriveCodePage();
    LoadFieldDefs();
    if (HasMemoFields()) OpenMemoFile(false, 0);
    // The version byte's memo bit follows the fields.
    if (version_ != tvFoxPro) {
      const uint8_t before = HeaderBuffer()[kHdrVersion];
      ApplyMemoFlag();
      headerChanged = HeaderBuffer()[kHdrVersion] != before;
    }
    // A production index flagged at byte 28 is kept up to date by the index layer; until it
    // is, such a table is only read, so no index goes stale behind its records. In a FoxPro
    // table the byte holds table flags, bit 0 of them a structural .cdx, which takes the
    // place of the production .mdx (an .mdx beside such a table is no production index).
    const bool memory = Mode() == pmMemoryNew || Mode() == pmMemoryExisting;
    const bool mdxLinked = ProductionIndexLinked() && !memory;
    const bool mdxPresent =
        mdxLinked &&
        !platform::FindFileIgnoringCase(CompanionFileName(ProductionIndexExtension())).empty();
    indexesNotMaintained_ = mdxPresent;
    if (mdxLinked && !mdxPresent) {
      // The production index was deleted or not copied along. By default the link goes, so
      // the table opens and no other program looks for the file; the owner may refuse.
      bool deleteLink = true;
      if (onIndexMissing_) onIndexMissing_(deleteLink);
      if (deleteLink) {
        SetProductionIndexLink(false);
        headerChanged = true;
      } else {
        missingProductionIndex_ = CompanionFileName(ProductionIndexExtension());
        mustCloseReason_ = "its production index \"" + missingProductionIndex_ + "\" is missing";
        mustClose_ = true;
      }
    }
  }
  countMarkOnDisk_ = false;
  if (!IsNewFile() && !mustClose_ && HeaderBuffer()[kHdrCountUnstored] == 1) {
    StoreUnstoredCount();
  }
  if (headerChanged && !mustClose_ && Mode() != pmReadOnly && !indexesNotMaintained_) {
    if (LocksNeeded()) {
      StoreSharedHeader();
    } else {
      TPagedFile::StoreHeader();
    }
  }
}

void TDbfFile::ApplyMemoFlag() {
  uint8_t& versionByte = HeaderBuffer()[kHdrVersion];
  if (HasMemoFields()) {
    // A dBase IV table gets its own memo mark (0x8B), so the next open still writes the dBase IV
    // memo layout it wrote so far.
    if (version_ == tvDBase4 && (versionByte & 0x80) == 0) versionByte |= 0x08;
    versionByte |= 0x80;
  } else {
    versionByte &= 0x7F;
  }
}

void TDbfFile::DeriveCodePage() {
  if (IsDBase7(version_)) {
    // Driver names are written in either case ("DBWINUS0", "db852hdc").
    const std::string name = platform::AsciiUpper(LanguageDriverName());
    fileCodePage_ = 0;
    if (StartsWith(name, "DB")) {
      if (name.compare(2, 3, "WIN") == 0) {
        fileCodePage_ = 1252;
      } else if (name.compare(2, 6, "HEBREW") == 0) {
        fileCodePage_ = 1255;
      } else {
        fileCodePage_ = IntFromText(name.data() + 2, 3, 0);
        if (std::isdigit(static_cast<unsigned char>(name[5])))
          fileCodePage_ = fileCodePage_ * 10 + (name[5] - '0');
      }
    } else if (StartsWith(name, "FOX")) {
      fileCodePage_ = name.compare(5, 3, "WIN") == 0 ? 1252 : IntFromText(name.data() + 5, 3, 0);
    }
    fileLanguageId_ = LanguageIdFromName(name);
  } else {
    fileLanguageId_ = LanguageByte();
    fileCodePage_ = LangIdToCodePage(fileLanguageId_);
  }
  fileLocale_ = LangIdToLocale(fileLanguageId_);
  activeCodePage_ = fileCodePage_ != 0 ? fileCodePage_ : CompanionCodePage();
  if (activeCodePage_ == 0) activeCodePage_ = DefaultReadCodePage();
}

// A table without a language driver may have its code page named in a .cpg file beside it
// (the shapefile convention: "UTF-8", "1252", "CP1251", "ISO-8859-1"). 0 when there is none or
// it names no code page we know.
int TDbfFile::CompanionCodePage() const {
  if (FileName().empty()) return 0;
  const std::string found = platform::FindFileIgnoringCase(CompanionFileName(".cpg"));
  if (found.empty()) return 0;
  std::ifstream in(found, std::ios::binary);
  char text[64] = {};
  in.read(text, sizeof text - 1);
  std::string name(text, size_t(in.gcount()));
  name = name.substr(0, name.find_first_of("\r\n"));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
  if (name.empty()) return 0;
  int codePage = IntFromText(name.data(), name.size(), 0);
  if (codePage == 0) codePage = platform::CodePageFromCharsetName(name);
  return codePage > 0 && platform::IsCodePageInstalled(codePage) ? codePage : 0;
}

int TDbfFile::DefaultReadCodePage() const {
  return defaultReadCodePage_ != 0 ? defaultReadCodePage_ : DbfGlobals().DefaultReadCodePage;
}

void TDbfFile::LoadFieldDefs() {
  fieldDefs_.Clear();
  lockField_ = nullptr;
  nullFlagsField_ = nullptr;
  hasAutoInc_ = false;
  const int d = DescriptorSize(version_);
  const int f = FixedHeaderSize(version_);
  const int32_t headerSize = HeaderSize();
  const int32_t recordSize = RecordSize();
  const uint8_t* header = HeaderBuffer();
  // Descriptors are read from the header area only; the count over-counts (terminator, FoxPro
  // area, property area) and the terminator ends the loop.
  const int c = (headerSize - f) / d;
  int32_t offset = 1;
  int nextNullPosition = 0;
  int i = 1;
  int64_t afterDescriptors = f;
  bool terminated = false;
  for (;;) {
    const TFieldDescriptor desc = ReadFieldDescriptor(header + f + (i - 1) * d, version_);
    const std::string& name = desc.name;
    const int32_t length = desc.length;
    if (IsDBase7(version_) && desc.type == '+') hasAutoInc_ = true;
    TDbfFieldDef* def = fieldDefs_.AddDefinition();
    DefineField(desc, offset, *def);
    if (name.empty()) RefuseTable("field " + std::to_string(i) + " has no name");
    if (def->Row() == nullptr) {
      const std::string letter = TypeLetterText(desc.type);
      throw EDbfError(Format(STRING_UNSUPPORTED_FIELD_TYPE, {letter, name}), FileName(),
                      std::string("type letter '") + letter + "' of field " + name +
                          " is unknown to this engine");
    }
    // _NullFlags bits are given out in field order: first the varlength bit of a V or Q
    // field, then the null bit of a nullable field.
    if (def->Row()->storage == FieldStorage::VarLength)
      def->SetVarLengthPosition(nextNullPosition++);
    def->SetNullPosition(desc.nullable ? nextNullPosition++ : -1);
    // The stored lengths place the fields; a field is never read beyond its stored length nor
    // beyond the record (some writers leave the deletion flag out of the record size), so a
    // size the letter would make larger is cut. A field starting past the record is refused.
    if (offset > recordSize) {
      RefuseTable("field " + name + " starts at byte " + std::to_string(offset) +
                  ", beyond the record size " + std::to_string(recordSize));
    }
    // Memo block numbers are 4-byte integers (Visual FoxPro, some dBase writers) or 10 digits
    // (dBase, FoxPro 2): the stored length tells which.
    if (def->IsMemoType() && (length == 4 || length == 10)) def->SetStoredSize(length);
    def->LimitSize(std::min(length, recordSize - offset));
    if (name == "_DBASELOCK") {
      lockField_ = def;
      lockUserLength_ = std::min<int32_t>(length - 8, int32_t(DbfGlobals().MachineNameLength));
      if (lockUserLength_ < 0) lockUserLength_ = 0;
    } else if (name == "_NULLFLAGS") {
      nullFlagsField_ = def;
    }
    offset += length;
    ++i;
    afterDescriptors = f + int64_t(i - 1) * d;
    if (afterDescriptors < headerSize && header[afterDescriptors] == kDescriptorTerminator) {
      terminated = true;
      break;
    }
    if (i > c || afterDescriptors >= headerSize) break;
  }
  // Some writers leave out the terminator; but a header that ends before the fields fill the
  // record cuts through the descriptors, and what follows it would be read as records.
  if (!terminated && offset < recordSize) {
    RefuseTable("header size " + std::to_string(headerSize) +
                " ends inside the field descriptors (" + std::to_string(fieldDefs_.Count()) +
                " fields make " + std::to_string(offset) + " of the record's " +
                std::to_string(recordSize) + " bytes)");
  }
  if (fieldDefs_.Count() > kMaxFieldCount) {
    throw EDbfError(Format(STRING_INVALID_FIELD_COUNT, {fieldDefs_.Count()}));
  }
  // Null flags: a nullable field needs a bit of _NULLFLAGS; without one it is not nullable.
  const int nullBits = nullFlagsField_ ? nullFlagsField_->Size() * 8 : 0;
  for (int k = 0; k < fieldDefs_.Count(); ++k) {
    if (fieldDefs_[k]->NullPosition() >= nullBits) fieldDefs_[k]->SetNullPosition(-1);
    if (fieldDefs_[k]->VarLengthPosition() >= nullBits) fieldDefs_[k]->SetVarLengthPosition(-1);
  }
  RefreshCodec();
  if (IsDBase7(version_)) ReadFieldProperties(header, headerSize, afterDescriptors + 1, fieldDefs_);
}

void TDbfFile::RefuseTable(const std::string& reason) const {
  throw EDbfError(STRING_INVALID_DBF_FILE, FileName(), reason);
}

// ---- creating

void TDbfFile::CheckStructure(const TDbfFieldDefs& fieldDefs, TableVersion version,
                              bool dateTimeAsText) {
  if (fieldDefs.Count() == 0) throw EDbfError(STRING_NO_FIELDS);
  if (fieldDefs.Count() > kMaxFieldCount)
    throw EDbfError(TDbfErrorCode::InvalidArgument,
                    Format(STRING_INVALID_FIELD_COUNT, {fieldDefs.Count()}));
  int64_t recordSize = 1;
  std::set<std::string> names;
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const TDbfFieldDef& def = *fieldDefs[i];
    const std::string name = CutName(platform::AsciiUpper(def.FieldName()), version);
    if (name.empty()) throw EDbfError(Format(STRING_INVALID_FIELD_NAME, {def.FieldName()}));
    if (!names.insert(name).second)
      throw EDbfError(Format(STRING_DUPLICATE_FIELD_NAME, {name, MaxNameLength(version)}));
    int64_t size = def.Size();
    if (dateTimeAsText && def.FieldType() == platform::ftDateTime) size = 22;
    const int64_t limit = SizeSpillsIntoDecimals(def.NativeFieldType(), version) ? kMaxWord : 255;
    if (size < 0 || size > limit) {
      throw EDbfError(Format(STRING_FIELD_TOO_LARGE, {def.FieldName(), size, limit,
                                                      std::string(1, def.NativeFieldType())}));
    }
    recordSize += size;
  }
  if (recordSize > kMaxWord) throw EDbfError(Format(STRING_RECORD_TOO_LARGE, {recordSize}));
  const int64_t headerSize = int64_t(fieldDefs.Count()) * DescriptorSize(version) +
                             FixedHeaderSize(version) + 1 +
                             (version == tvFoxPro ? kFoxProBacklinkSize : 0);
  if (headerSize > kMaxWord) throw EDbfError(Format(STRING_HEADER_TOO_LARGE, {headerSize}));
}

void TDbfFile::CreateStructure(TDbfFieldDefs& defs, int memoBlockSize) {
  try {
    CheckStructure(defs, version_, dateTimeAsText_);
  } catch (...) {
    // Nothing of the new table may stay behind.
    if (IsNewFile() && Mode() != pmMemoryNew) {
      CloseStream();
      RemoveFile();
    }
    throw;
  }
  const int d = DescriptorSize(version_);
  const int f = FixedHeaderSize(version_);
  fieldDefs_.SetDbfVersion(version_);
  int32_t offset = 1;
  int32_t headerWord = 0;
  try {
    SetRecordCount(0);
    // A dBase III table names a code page only when it is given one; without, it is read in
    // the reader's own, as dBase III itself did.
    if (fileLanguageId_ == 0 && version_ != tvDBase3)
      fileLanguageId_ = DbfGlobals().DefaultNewLanguageId;
    fileCodePage_ = LangIdToCodePage(fileLanguageId_);
    fileLocale_ = LangIdToLocale(fileLanguageId_);
    activeCodePage_ = fileCodePage_ != 0 ? fileCodePage_ : DefaultReadCodePage();

    SetHeaderSize(f);
    SetRecordSize(d);
    uint8_t* header = HeaderBuffer();
    std::memset(header, 0, size_t(f));
    if (IsDBase7(version_)) {
      header[kHdrVersion] = 0x04;
      std::string name = LanguageNameFor(fileCodePage_, fileLocale_, false);
      name.resize(std::min<size_t>(name.size(), kMaxLanguageNameLength));
      std::memcpy(header + kHdr7LanguageName, name.data(), name.size());
    } else {
      header[kHdrVersion] = version_ == tvFoxPro ? 0x02 : 0x03;
      header[kHdrLanguageId] = fileLanguageId_;
    }

    // The fields written: the caller's, and for V and Q fields a _NullFlags field holding
    // their varlength bits when the caller gave none.
    std::vector<TDbfFieldDef*> fields;
    TDbfFieldDefs flagsDefs;
    flagsDefs.SetDbfVersion(version_);
    int varLengthCount = 0;
    bool hasFlagsField = false;
    for (int i = 0; i < defs.Count(); ++i) {
      fields.push_back(defs[i]);
      if (defs[i]->NativeFieldType() == '0') hasFlagsField = true;
      if (defs[i]->Row() && defs[i]->Row()->storage == FieldStorage::VarLength) ++varLengthCount;
    }
    if (version_ == tvFoxPro && varLengthCount > 0 && !hasFlagsField) {
      TDbfFieldDef* flags = flagsDefs.AddDefinition();
      flags->SetFieldName("_NullFlags");
      flags->SetNativeFieldType('0');
      flags->SetStoredSize((varLengthCount + 7) / 8);
      fields.push_back(flags);
    }
    if (version_ == tvFoxPro) header[kHdrVersion] = FoxProVersionByte(fields);
    // FoxPro 2 tables (0xF5) keep memo block numbers as 10 digits; Visual FoxPro as 4 bytes.
    const bool foxPro2Memos = version_ == tvFoxPro && header[kHdrVersion] == 0x02;

    fieldDefs_.Clear();
    lockField_ = nullptr;
    nullFlagsField_ = nullptr;
    bool memo = false;
    int nextFlagBit = 0;
    std::vector<uint8_t> descriptor(static_cast<size_t>(d), 0);
    for (size_t k = 0; k < fields.size(); ++k) {
      TDbfFieldDef& def = *fields[k];
      if (dateTimeAsText_ && def.FieldType() == platform::ftDateTime) {
        def.SetFieldType(platform::ftString);
        def.SetSize(22);
      }
      if (foxPro2Memos && def.IsMemoType()) def.SetStoredSize(10);
      def.SetFieldName(platform::AsciiUpper(def.FieldName()));
      def.SetOffset(offset);
      memo = memo || def.IsMemoType();
      WriteFieldDescriptor(def, offset, version_, descriptor.data());
      TDbfFieldDef* copy = fieldDefs_.AddDefinition();
      copy->Assign(def);
      copy->SetOffset(offset);
      copy->SetAutoIncNext(0);
      copy->SetNullPosition(-1);
      copy->SetVarLengthPosition(-1);
      if (copy->Row() && copy->Row()->storage == FieldStorage::VarLength)
        copy->SetVarLengthPosition(nextFlagBit++);
      if (copy->NativeFieldType() == '0') nullFlagsField_ = copy;
      WriteRecord(int32_t(k) + 1, descriptor.data());
      offset += def.Size();
    }
    const int fieldCount = int(fields.size());
    const uint8_t terminator = kDescriptorTerminator;
    WriteAt(&terminator, 1, f + int64_t(fieldCount) * d);
    if (memo) {
      uint8_t& versionByte = header[kHdrVersion];
      if (version_ == tvDBase3)
        versionByte |= 0x80;
      else if (version_ == tvFoxPro)
        // A plain FoxPro table with memos is a FoxPro 2 table: its memo fields are M(10)
        // and hold 10-digit block numbers; Visual FoxPro tables keep 4-byte ones.
        versionByte = versionByte == 0x02 ? 0xF5 : versionByte;
      else
        versionByte |= 0x88;
    }
    const std::vector<uint8_t> properties =
        IsDBase7(version_) ? FieldPropertyArea(fields) : std::vector<uint8_t>();
    if (!properties.empty()) {
      WriteAt(properties.data(), int64_t(properties.size()), f + int64_t(fieldCount) * d + 1);
    }
    headerWord = fieldCount * d + f + 1 + (version_ == tvFoxPro ? kFoxProBacklinkSize : 0) +
                 int32_t(properties.size());
    PutLE16(header + kHdrRecordSize, uint16_t(offset));
    PutLE16(header + kHdrHeaderSize, uint16_t(headerWord));
    TPagedFile::StoreHeader();
  } catch (...) {
    SetRecordSize(GetLE16(HeaderBuffer() + kHdrRecordSize));
    SetHeaderSize(GetLE16(HeaderBuffer() + kHdrHeaderSize));
    throw;
  }
  // Saves the short header and loads the whole header area (the FoxPro area reads as zeros).
  SetRecordSize(offset);
  SetHeaderSize(headerWord);
  RefreshCodec();
  StoreHeader();
  if (HasMemoFields() && !memoFile_) OpenMemoFile(true, memoBlockSize);
}

// The memo file sits beside the table with the memo extension in the case of the table's
// extension; an existing one is found whatever its case. A missing one is stood in for by a
// TNullMemoFile (memos read empty, storing one is refused).
void TDbfFile::OpenMemoFile(bool create, int blockSize) {
  const bool memory = Mode() == pmMemoryNew || Mode() == pmMemoryExisting;
  std::string name = CompanionFileName(MemoExtension());
  bool exists = create;
  if (memory) {
    if (!memoStream_) {
      if (!ownMemoStream_) ownMemoStream_ = std::make_unique<platform::TMemoryStream>();
      memoStream_ = ownMemoStream_.get();
    }
    exists = create || memoStream_->Size() > 0;
  } else if (!create) {
    const std::string found = platform::FindFileIgnoringCase(name);
    exists = !found.empty();
    if (exists) name = found;
  }
  const PagedFileMode mode = memory ? (create ? pmMemoryNew : pmMemoryExisting) : Mode();
  if (!exists) {
    memoFile_ = std::make_unique<TNullMemoFile>(this, name, mode, false, 0, version_);
  } else if (version_ == tvFoxPro) {
    memoFile_ = std::make_unique<TFoxProMemoFile>(this, name, mode, create && CreateIfMissing(),
                                                  blockSize, version_);
  } else {
    memoFile_ = std::make_unique<TDbaseMemoFile>(this, name, mode, create && CreateIfMissing(),
                                                 blockSize, version_);
  }
  if (memory && exists) memoFile_->SetStream(memoStream_);
  memoFile_->OpenMemo();
}

// ---- header

void TDbfFile::StoreHeader() {
  if (HeaderSize() == 0) return;
  const platform::TSystemTime now = platform::GetLocalTime();
  uint8_t* header = HeaderBuffer();
  header[kHdrYear] = uint8_t(now.Year - 1900);
  header[kHdrMonth] = uint8_t(now.Month);
  header[kHdrDay] = uint8_t(now.Day);
  if (LocksNeeded()) {
    StoreSharedHeader();
  } else {
    TPagedFile::StoreHeader();
    WriteEndOfFileMark();
  }
}

// Another process may have appended since our header was read: under the header lock, re-read
// the stored header and change only the version flags, the date, the production-index flag and
// the record count (which in shared use only grows), so a newer count is never overwritten.
void TDbfFile::StoreSharedHeader() {
  TPageLock headerLock(*this, 0, true);
  uint8_t stored[kMainHeaderSize] = {};
  if (ReadAt(stored, kMainHeaderSize, HeaderOffset()) == kMainHeaderSize &&
      HeaderSize() >= kMainHeaderSize) {
    uint8_t* header = HeaderBuffer();
    const uint32_t count =
        std::max(GetLE32(stored + kHdrRecordCount), GetLE32(header + kHdrRecordCount));
    stored[kHdrVersion] = header[kHdrVersion];
    stored[kHdrYear] = header[kHdrYear];
    stored[kHdrMonth] = header[kHdrMonth];
    stored[kHdrDay] = header[kHdrDay];
    stored[kHdrMdxFlag] = header[kHdrMdxFlag];
    PutLE32(stored + kHdrRecordCount, count);
    WriteAt(stored, kMainHeaderSize, HeaderOffset());
    std::memcpy(header, stored, kMainHeaderSize);
    SetHeaderChanged(false);
  } else {
    // A file without a whole header yet (just created): write ours.
    TPagedFile::StoreHeader();
  }
  WriteEndOfFileMark();
}

void TDbfFile::KeepCountInMemory() {
  const bool memory = Mode() == pmMemoryNew || Mode() == pmMemoryExisting;
  // Our header copy keeps the byte 0, so the write that stores the count clears the mark.
  if (!memory && !(countMarkOnDisk_ && HeaderChanged())) {
    const uint8_t mark = 1;
    WriteAt(&mark, 1, HeaderOffset() + kHdrCountUnstored);
    countMarkOnDisk_ = true;
  }
  SetHeaderChanged(true);
}

void TDbfFile::StoreUnstoredCount() {
  // The engine counts the records from the file's size, so reading needs no repair; a
  // read-only open leaves the mark for check to report.
  if (Mode() == pmReadOnly || Mode() == pmMemoryNew || Mode() == pmMemoryExisting) return;
  uint8_t* header = HeaderBuffer();
  header[kHdrCountUnstored] = 0;
  PutLE32(header + kHdrRecordCount, uint32_t(RecordCount()));
  // Whoever set the mark had the table alone and is gone; shared openers append under the lock.
  TPageLock headerLock;
  if (LocksNeeded()) headerLock = TPageLock(*this, 0, true);
  WriteAt(header, kMainHeaderSize, HeaderOffset());
}

void TDbfFile::WriteEndOfFileMark() {
  const int64_t offset = HeaderSize() + RecordCount() * RecordSize();
  // In shared use, bytes beyond the last whole record may be another process's record in the
  // making: the mark is only written where the file ends.
  if (LocksNeeded() && Stream()->Size() > offset + 1) return;
  const uint8_t mark = kEndOfFileMark;
  WriteAt(&mark, 1, offset);
}

// ---- closing and exclusive access

void TDbfFile::CloseTable() {
  if (!IsOpen()) return;
  // Both files are closed even when storing the memo header fails; the first failure is
  // reported.
  std::exception_ptr failure;
  if (memoFile_) {
    try {
      memoFile_->CloseMemo();
    } catch (...) {
      failure = std::current_exception();
    }
    memoFile_.reset();
  }
  try {
    CloseStream();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  indexesNotMaintained_ = false;
  notMaintainedReason_.clear();
  previousRecord_.clear();
  blankRecord_.clear();
  fileLanguageId_ = 0;
  if (failure) std::rethrow_exception(failure);
}

void TDbfFile::AcquireExclusive() {
  TPagedFile::AcquireExclusive();
  const PagedFileMode mode = Mode();
  if (mode == pmMemoryNew || mode == pmMemoryExisting || mode == pmExclusiveNew ||
      mode == pmExclusiveExisting) {
    if (memoFile_) memoFile_->AcquireExclusive();
  }
}

void TDbfFile::SetReadAhead(int32_t bytes) {
  TPagedFile::SetReadAhead(bytes);
  if (memoFile_) memoFile_->SetReadAhead(bytes > 0 ? kMemoReadAhead : 0);
}

void TDbfFile::DropReadAhead() {
  TPagedFile::DropReadAhead();
  if (memoFile_) memoFile_->DropReadAhead();
}

void TDbfFile::ReleaseExclusive() {
  if (memoFile_) memoFile_->ReleaseExclusive();
  TPagedFile::ReleaseExclusive();
}

}  // namespace dbf
