// TDbf: file names, open and close, table creation, record buffers, navigation, bookmarks,
// field access and code-page translation.
#include "dataset/dbf.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <typeinfo>

#include "dataset/dbf_blob_stream.h"
#include "dataset/dbf_indexdefs.h"
#include "dataset/dbf_master_link.h"
#include "expr/dbf_parser.h"
#include "index/dbf_cursor.h"
#include "index/index_cursor.h"
#include "index/table_indexes.h"
#include "platform/db/data_source.h"
#include "platform/locale/code_pages.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_lang.h"
#include "tablefile/engine_settings.h"
#include "tablefile/field_types.h"
#include "tablefile/memo_file.h"

namespace dbf {

using namespace platform;

namespace {

// Record buffer header words.
constexpr int kBufRecNo = 0;
constexpr int kBufFlag = 4;
constexpr int kBufSequenceNo = 8;
// Spare bytes after the calculated-field area.
constexpr int kBufSpare = 5;

constexpr int kEngineMajorVersion = 6;
constexpr int kEngineMinorVersion = 49;
constexpr int kNewMemoBlockSize = 512;

TBasePathProvider& BasePathSlot() {
  static TBasePathProvider provider = WorkingDirectory;
  return provider;
}

std::string BasePath() {
  const TBasePathProvider& provider = BasePathSlot();
  return provider ? provider() : std::string();
}

std::string WithTrailingSlash(const std::string& path) {
  if (path.empty()) return "/";
  return path.back() == '/' ? path : path + '/';
}

int32_t GetInt32(const uint8_t* p) {
  return int32_t(GetLE32(p));
}

void PutInt32(uint8_t* p, int32_t value) {
  PutLE32(p, uint32_t(value));
}

bool IsTextType(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString;
}

bool IsBlobType(TFieldType type) {
  return type == ftBlob || type == ftMemo || type == ftGraphic || type == ftFmtMemo ||
         type == ftParadoxOle || type == ftDBaseOle || type == ftTypedBinary || type == ftWideMemo;
}

// The table file keeps BCD values as a scaled int64; the framework's BCD fields hold doubles,
// which the table file hands out for currency.
TFieldType TableValueType(TFieldType type) {
  if (type == ftBCD || type == ftFMTBcd) return ftCurrency;
  if (IsTextType(type)) return ftString;
  return type;
}

// A word holds a zero byte when (w - 0x01..) & ~w & 0x80.. is not zero; its lowest set bit
// marks the first one (a bit set wrongly lies only above a zero byte).
uint64_t ZeroBytes(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  return (word - kOnes) & ~word & kHighs;
}

// The position of the first NUL in text[0, length), or length: where a text value read as a C
// string ends. Text values are read for every text field of every record a scan visits: this
// looks at eight bytes at a time, read little-endian so that a later byte of the text is a
// higher byte of the word, and the last few bytes too as one word (the one ending with them,
// or the first word of the field's `room` bytes), so no value is looked at byte by byte.
size_t TextEnd(const char* text, size_t length, size_t room) {
  const auto zeros = ZeroBytes;
  size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    if (const uint64_t found = zeros(GetLE64(text + at)); found != 0)
      return at + size_t(std::countr_zero(found)) / 8;
  }
  if (at == length) return length;
  if (length >= 8) {
    // Its first bytes were looked at already and hold no zero.
    const uint64_t found = zeros(GetLE64(text + length - 8));
    return found != 0 ? length - 8 + size_t(std::countr_zero(found)) / 8 : length;
  }
  if (room >= 8) {
    // Only the bytes of the text count.
    const uint64_t found = zeros(GetLE64(text)) & ((uint64_t(1) << (8 * length)) - 1);
    return found != 0 ? size_t(std::countr_zero(found)) / 8 : length;
  }
  for (; at < length; ++at) {
    if (text[at] == '\0') return at;
  }
  return length;
}

// The length of a stored text of 8 to 16 bytes as a value: without its trailing blanks (see
// StoredTextLength), up to its first NUL; -1 when it is blank throughout. Most text columns
// are of this size: two words, the first eight bytes and the last eight, tell both ends at
// once.
int64_t ShortTextLength(const char* text, size_t size) {
  constexpr uint64_t kNotBlankBits = 0xDFDFDFDFDFDFDFDFull;
  const uint64_t head = GetLE64(text);
  const uint64_t tail = GetLE64(text + size - 8);
  // The last byte that is not blank: in the tail, else in the head (the bytes the two share
  // are then blank).
  size_t length;
  if (const uint64_t bits = tail & kNotBlankBits; bits != 0) {
    length = size - 8 + size_t(63 - std::countl_zero(bits)) / 8 + 1;
  } else if (const uint64_t headBits = head & kNotBlankBits; headBits != 0) {
    length = size_t(63 - std::countl_zero(headBits)) / 8 + 1;
  } else {
    return -1;
  }
  // The first NUL: in the head, else in the tail (whose bytes shared with the head hold none).
  const auto zeros = ZeroBytes;
  size_t nul = size;
  if (const uint64_t found = zeros(head); found != 0) {
    nul = size_t(std::countr_zero(found)) / 8;
  } else if (const uint64_t foundInTail = zeros(tail); foundInTail != 0) {
    nul = size - 8 + size_t(std::countr_zero(foundInTail)) / 8;
  }
  return int64_t(std::min(length, nul));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Paths

void SetBasePathProvider(TBasePathProvider provider) {
  BasePathSlot() = std::move(provider);
}

std::string WorkingDirectory() {
  std::error_code ec;
  const std::filesystem::path current = std::filesystem::current_path(ec);
  return ec ? std::string() : WithTrailingSlash(current.string());
}

std::string ProgramDirectory() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return WithTrailingSlash(std::filesystem::current_path(ec).string());
  return WithTrailingSlash(self.parent_path().string());
}

bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

std::string CompletePath(const std::string& base, const std::string& path) {
  std::string result;
  if (IsAbsolutePath(path)) {
    result = path;
  } else if (base.empty()) {
    result = ExpandFileName(path.empty() ? std::string(".") : path);
  } else {
    result = ExpandFileName(WithTrailingSlash(base) + path);
  }
  if (!result.empty()) result = WithTrailingSlash(result);
  return result;
}

std::string CompleteFileName(const std::string& base, const std::string& fileName) {
  const std::filesystem::path path(fileName);
  return CompletePath(base, path.parent_path().string()) + path.filename().string();
}

// ---------------------------------------------------------------------------------------------
// Construction and properties

TDbf::TDbf()
    : indexDefs_(std::make_unique<TDbfIndexDefs>(this)),
      masterLink_(std::make_unique<TDbfMasterLink>(*this)) {
  DbfGlobals();
  SetBookmarkSize(4);
  SetFilePath(std::string());
  masterLink_->OnMasterChange = [this] { MasterChanged(); };
  masterLink_->OnMasterDisable = [this] { MasterDisabled(); };
}

TDbf::~TDbf() {
  SetStateFlag(csDestroying, true);
  // The link goes first: a master closing later must find no detail to notify.
  masterLink_.reset();
  try {
    Close();
  } catch (...) {
    // Closing writes nothing the user could still save; a failure here has nowhere to go.
  }
}

void TDbf::SetTableName(const std::string& name) {
  const std::filesystem::path path(name);
  const std::string directory = path.parent_path().string();
  if (!directory.empty()) SetFilePath(directory);
  tableName_ = path.filename().string();
}

void TDbf::SetFilePath(const std::string& path) {
  CheckInactive();
  filePath_ = path.empty() || path.back() == '/' ? path : path + '/';
  if (IsAbsolutePath(path)) {
    filePathFull_ = WithTrailingSlash(path);
  } else {
    filePathFull_ = CompletePath(BasePath(), filePath_);
  }
}

void TDbf::SetStorage(TDbfStorage storage) {
  CheckInactive();
  storage_ = storage;
}

void TDbf::SetTableLevel(int level) {
  if (level == tableLevel_) return;
  if (level != 3 && level != 4 && level != 7 && level != 25) return;
  CheckInactive();
  tableLevel_ = level;
}

void TDbf::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TDbf::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

void TDbf::SetShowDeleted(bool value) {
  if (value == showDeleted_) return;
  showDeleted_ = value;
  if (activeCursor_ && Active()) Refresh();
}

std::string TDbf::Version() {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", kEngineMajorVersion, kEngineMinorVersion);
  return text;
}

std::string TDbf::ResolveIndexName(const std::string& name) const {
  if (std::filesystem::path(name).has_extension()) return CompleteFileName(filePathFull_, name);
  return name;
}

// ---------------------------------------------------------------------------------------------
// Open and close

void TDbf::PrepareTableFile(PagedFileMode mode) {
  tableFile_ = std::make_unique<TDbfFile>();
  if (storage_ == stoFile) {
    tableFile_->SetFileName(TableFileName());
    tableFile_->SetMode(mode);
  } else {
    if (!storageStream_) storageStream_ = std::make_unique<TMemoryStream>();
    tableFile_->SetStream(storageStream_.get());
    switch (mode) {
      case pmNone:
        break;
      case pmExclusiveNew:
      case pmSharedNew:
      case pmMemoryNew:
        mode = pmMemoryNew;
        break;
      default:
        mode = pmMemoryExisting;
        break;
    }
    tableFile_->SetMode(mode);
  }
  tableFile_->SetCreateIfMissing(false);
  tableFile_->SetDateTimeHandling(dateTimeHandling_);
  tableFile_->SetDefaultReadCodePage(defaultReadCodePage_);
  if (OnIndexMissing) tableFile_->SetOnIndexMissing(OnIndexMissing);
  if (OnLocaleError) tableFile_->SetOnLocaleError(OnLocaleError);
}

void TDbf::OpenPreparedTable() {
  tableFile_->OpenTable();
  if (tableFile_->MustClose()) {
    // Browsing a table whose file cannot keep it consistent would show (and later write) a
    // table that is not what the file holds.
    const std::string name = storage_ == stoFile ? TableFileName() : std::string("(memory)");
    const std::string reason = tableFile_->MustCloseReason();
    const std::string missingIndex = tableFile_->MissingProductionIndex();
    tableFile_.reset();
    if (!missingIndex.empty()) {
      throw EDbfError(Format(STRING_PRODUCTION_INDEX_MISSING, {name, missingIndex}), missingIndex,
                      reason);
    }
    throw EDbfError(Format(STRING_TABLE_MUST_CLOSE, {name}), name, reason);
  }
}

void TDbf::InternalOpen() {
  indexes_.reset();
  tableFile_.reset();

  const bool createWanted =
      storage_ == stoFile
          ? (openMode_ == omAutoCreate || openMode_ == omTemporary) && !FileExists(TableFileName())
          : (!storageStream_ || storageStream_->Size() == 0);
  if (createWanted) {
    bool doCreate = true;
    if (BeforeAutoCreate) BeforeAutoCreate(*this, doCreate);
    if (!doCreate) return;
    CreateTable();
  }

  PrepareTableFile(readOnly_ ? pmReadOnly : (exclusive_ ? pmExclusiveExisting : pmSharedExisting));
  OpenPreparedTable();
  indexes_ = std::make_unique<TTableIndexes>(*tableFile_);
  try {
    indexes_->OpenProductionIndex();
  } catch (const EExpressionError&) {
    throw;  // a key that cannot be evaluated (a division by zero) fails the open
  } catch (const EDbfError& e) {
    // A production index that cannot be read leaves the table readable, never writable: a
    // change would leave the index behind its records.
    tableFile_->SetIndexesNotMaintained(true, e.what());
  }

  tableLevel_ = TableLevelOf(tableFile_->TableVersionOf());
  fileLanguageId_ = tableFile_->FileLanguageId();

  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);

  blobStreams_.assign(size_t(tableFile_->FieldDefs().Count()), nullptr);

  DetectCodePageMode();
  if (translator_.Mode() == cpmUnavailable && OnLanguageWarning) {
    TDbfLanguageAction action = laReadOnly;
    OnLanguageWarning(*this, action);
    ApplyLanguageAction(action);
  }
  // Looked up once: field reads ask for every value whether the built-in translation applies.
  translator_.Settle(typeid(*this) == typeid(TDbf));

  scratchRecordBuffer_ = std::make_unique<uint8_t[]>(
      size_t(GetRecordSize()) + size_t(CalcFieldsSize()) + kRecordHeaderSize + kBufSpare);
  int32_t widest = 0;
  for (int i = 0; i < tableFile_->FieldDefs().Count(); ++i) {
    widest = std::max(widest, tableFile_->FieldDefs()[i]->Size());
  }
  textScratch_.assign(size_t(widest) + 1, '\0');

  OpenIndexDefs();
  if (!Filter().empty()) {
    try {
      filterParser_ = CompileFilter(Filter());
    } catch (const EExpressionError&) {
      throw;  // a syntax error
    } catch (const EDbfError&) {
      // A filter naming no field of this table is dropped; the table still opens (a syntax
      // error fails the open).
      TDataSet::SetFilterText(std::string());
    }
  }
  // Scans read whole windows of records where nothing can change them behind our back: the
  // table is ours alone, or this handle only reads (it then sees other programs' changes from
  // the next First, Last or Refresh on; an edit always reads its record afresh).
  if (!tableFile_->IsShared() || readOnly_) tableFile_->SetReadAhead(kScanReadAhead);
  SelectCursor();
  ApplyMasterRange();
  InternalFirst();
}

void TDbf::InternalClose() {
  indexDefs_->RemoveAutomatic();
  ReleaseBlobStreams();
  scratchRecordBuffer_.reset();
  filterRecordBuffer_ = nullptr;
  findFilterActive_ = false;
  filterParser_.reset();
  masterEmpty_ = false;
  masterRanged_ = false;
  editRecNo_ = -1;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  activeCursor_.reset();
  // Indexes and table are closed explicitly so a header that cannot be stored is reported.
  std::unique_ptr<TTableIndexes> indexes = std::move(indexes_);
  std::unique_ptr<TDbfFile> table = std::move(tableFile_);
  std::exception_ptr failure;
  try {
    if (indexes) indexes->Close();
  } catch (...) {
    failure = std::current_exception();
  }
  indexes.reset();
  translator_.Release();
  if (table) table->CloseTable();
  if (failure) std::rethrow_exception(failure);
}

void TDbf::InternalInitFieldDefs() {
  if (tableFile_) {
    ImportFieldDefs();
    return;
  }
  // Closed: the definitions come from the file, opened read-only for the time it takes.
  PrepareTableFile(pmReadOnly);
  try {
    OpenPreparedTable();
    ImportFieldDefs();
  } catch (...) {
    tableFile_.reset();
    throw;
  }
  tableFile_.reset();
}

void TDbf::ImportFieldDefs() {
  TFieldDefs& defs = FieldDefs();
  TDbfFieldDefs& nativeDefs = tableFile_->FieldDefs();
  nativeFieldIndex_.clear();
  // Names are presented in the system's code page, translated from the table's.
  const int nameCodePage = tableFile_->ActiveCodePage();
  const int systemCodePage = GetACP();
  defs.BeginUpdate();
  try {
    defs.Clear();
    for (int i = 0; i < nativeDefs.Count(); ++i) {
      TDbfFieldDef& native = *nativeDefs[i];
      // _NullFlags is the table's bookkeeping: its bits show as the null state of the fields.
      if (native.Row() == nullptr || native.Row()->kind == FieldValueKind::Flags) continue;
      const std::string stored = native.FieldName();
      std::string original = stored;
      if (std::any_of(stored.begin(), stored.end(), [](char c) { return uint8_t(c) >= 0x80; })) {
        original.clear();
        if (nameCodePage == systemCodePage && systemCodePage == kCodePageUtf8)
          AppendValidUtf8(stored, original);
        else
          ConvertCodePage(stored, nameCodePage, systemCodePage, original);
      }
      // Fields of one name get the name followed by 2, 3, ... so every field can be named;
      // the table's definition takes the same name.
      std::string name = original;
      std::string suffix;
      for (int n = 2; defs.IndexOf(name) >= 0; ++n) {
        suffix = std::to_string(n);
        name = original + suffix;
      }
      native.SetFieldName(stored + suffix);
      const TFieldType type = native.FieldType();
      const bool sized = type == ftString || type == ftBCD || type == ftBytes || type == ftVarBytes;
      // A dBase 7 field property may make the field required.
      TFieldDef& def = defs.Add(name, type, sized ? native.Size() : 0, native.Required());
      if (type == ftFloat) def.SetPrecision(native.Precision());
      nativeFieldIndex_.push_back(i);
    }
  } catch (...) {
    defs.EndUpdate();
    throw;
  }
  defs.EndUpdate();
  ImportIndexDefs();
}

const TDbfFieldDef* TDbf::NativeFieldDef(const TField* field) const {
  const int fieldNo = field->FieldNo();
  if (!tableFile_ || fieldNo <= 0 || size_t(fieldNo) > nativeFieldIndex_.size()) return nullptr;
  return tableFile_->FieldDefs().Items(nativeFieldIndex_[size_t(fieldNo) - 1]);
}

void TDbf::DetectCodePageMode() {
  translator_.Detect(tableFile_->ActiveCodePage());
}

void TDbf::ApplyLanguageAction(TDbfLanguageAction action) {
  switch (action) {
    case laReadOnly:
      break;
    case laUseOemCodePage:
      tableFile_->SetActiveCodePage(GetOEMCP());
      translator_.UseCodePage(tableFile_->ActiveCodePage(), cpmOemAnsi);
      break;
    case laUseAnsiCodePage:
      tableFile_->SetActiveCodePage(translator_.AnsiCodePage());
      translator_.UseCodePage(tableFile_->ActiveCodePage(), cpmNoneNeeded);
      break;
    case laUseDefaultCodePage:
      tableFile_->SetActiveCodePage(DbfGlobals().DefaultReadCodePage);
      DetectCodePageMode();
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Table creation

void TDbf::CreateTable() {
  CreateTableWithDefs(nullptr);
}

void TDbf::CreateTableWithDefs(TDbfFieldDefs* defs) {
  CheckInactive();
  const TableVersion version = TableVersionForLevel(tableLevel_);
  std::unique_ptr<TDbfFieldDefs> derived;
  if (defs == nullptr) {
    derived = std::make_unique<TDbfFieldDefs>();
    derived->SetDbfVersion(version);
    TFieldDefs& source = FieldDefs();
    for (int i = 0; i < source.Count(); ++i) {
      const TFieldDef& def = source.Items(i);
      TDbfFieldDef* native = derived->AddDefinition();
      native->AssignFromDataset(def.Name(), def.DataType(), def.Size() > 0 ? def.Size() : 0,
                                def.Size() > 0 ? def.Precision() : 0, def.Required());
    }
    defs = derived.get();
  }

  bool fileCreated = false;
  try {
    PrepareTableFile(pmExclusiveNew);
    tableFile_->SetDateTimeAsText(false);
    tableFile_->SetTableVersionOf(version);
    tableFile_->SetFileLanguageId(fileLanguageId_);
    tableFile_->OpenTable();
    fileCreated = true;
    tableFile_->CreateStructure(*defs, kNewMemoBlockSize);
    if (indexDefs_->Count() > 0 && storage_ == stoFile) {
      TTableIndexes indexes(*tableFile_);
      for (int i = 0; i < indexDefs_->Count(); ++i) {
        const TDbfIndexDef& def = indexDefs_->Items(i);
        const std::string name = ResolveIndexName(def.IndexFile());
        const bool file = name != def.IndexFile();
        indexes.CreateIndex(file ? name : std::string(), file ? std::string() : name,
                            def.SortField(), def.Options());
      }
      indexes.Close();
    }
  } catch (...) {
    tableFile_.reset();
    // Only a file this call made is removed: a failed open may have met someone else's file.
    if (storage_ == stoFile && fileCreated) DeleteFile(TableFileName());
    throw;
  }
  tableFile_.reset();
}

// ---------------------------------------------------------------------------------------------
// Record buffers

TRecordBuffer TDbf::AllocRecordBuffer() {
  return NewRecordBuffer(size_t(GetRecordSize()) + size_t(CalcFieldsSize()) + kRecordHeaderSize +
                         kBufSpare);
}

void TDbf::FreeRecordBuffer(TRecordBuffer& buffer) {
  DisposeRecordBuffer(buffer);
}

int TDbf::GetRecordSize() const {
  return tableFile_ ? tableFile_->RecordSize() : 0;
}

void TDbf::InternalInitRecord(TRecordBuffer buffer) {
  PutInt32(buffer + kBufRecNo, 0);
  PutInt32(buffer + kBufFlag, bfCurrent);
  PutInt32(buffer + kBufSequenceNo, 0);
  tableFile_->InitNewRecord(buffer + kRecordHeaderSize);
}

void TDbf::ClearCalcFields(TRecordBuffer buffer) {
  if (buffer == nullptr || CalcFieldsSize() <= 0) return;
  std::memset(buffer + kRecordHeaderSize + GetRecordSize(), 0, size_t(CalcFieldsSize()));
}

TGetResult TDbf::GetRecord(TRecordBuffer buffer, TGetMode getMode, bool /*doCheck*/) {
  if (!activeCursor_ || Narrowing().none) {
    if (buffer) PutInt32(buffer + kBufRecNo, -1);
    return getMode == gmPrior ? grBOF : (getMode == gmNext ? grEOF : grError);
  }
  TGetResult result = grOK;
  bool acceptable = false;
  do {
    result = grOK;
    switch (getMode) {
      case gmNext:
        if (!activeCursor_->Next()) result = grEOF;
        break;
      case gmPrior:
        if (!activeCursor_->Prev()) result = grBOF;
        break;
      case gmCurrent:
        break;
    }
    if (result == grOK) {
      const int32_t recNo = activeCursor_->PhysicalRecNo();
      if (recNo <= 0 || !tableFile_->RecordExists(recNo)) {
        result = grError;
      } else {
        uint8_t* image = buffer + kRecordHeaderSize;
        const int64_t read = tableFile_->ReadRecord(recNo, image);
        if (read < tableFile_->RecordSize()) {
          // The file ends inside the record (another program is appending it): no record.
          result = grError;
        } else {
          // A gap (the room of an append that never finished) is no record, deleted or not.
          acceptable = !IsRecordGap(image, tableFile_->RecordSize()) &&
                       (showDeleted_ || image[0] != kRecordDeleted);
          // A record edited out of the master range is still the cursor's current one.
          if (acceptable && getMode == gmCurrent && Narrowing().ranged) acceptable = InView(image);
        }
      }
      if (result == grOK && acceptable) {
        PutInt32(buffer + kBufRecNo, recNo);
        PutInt32(buffer + kBufFlag, bfCurrent);
        PutInt32(buffer + kBufSequenceNo, activeCursor_->SequenceNo());
        GetCalcFields(buffer);
        if (Narrowing().filtered) acceptable = EvaluateFilter(buffer);
      }
      if (getMode == gmCurrent && result == grOK && !acceptable) result = grError;
    }
  } while (result == grOK && !acceptable);
  if (result != grOK) PutInt32(buffer + kBufRecNo, -1);
  return result;
}

bool TDbf::EvaluateFilter(TRecordBuffer buffer) {
  bool accept = true;
  // The expression first; the event only sees the records the expression accepts.
  if (filterParser_ && !Filter().empty()) {
    accept = filterParser_->EvaluateRecord(buffer + kRecordHeaderSize,
                                           GetInt32(buffer + kBufRecNo))[0] != 0;
  }
  if (!accept || !OnFilterRecord) return accept;
  filterRecordBuffer_ = buffer;
  const TDataSetState old = SetTempState(dsFilter);
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return accept;
}

// ---------------------------------------------------------------------------------------------
// Navigation and bookmarks

// A table others may change (this handle only reads it) is read afresh from the ends; one
// that is ours alone keeps its window, which our own writes keep current.
void TDbf::InternalFirst() {
  if (tableFile_->IsShared()) tableFile_->DropReadAhead();
  activeCursor_->First();
}

void TDbf::InternalLast() {
  if (tableFile_->IsShared()) tableFile_->DropReadAhead();
  activeCursor_->Last();
}

void TDbf::InternalRefresh() {
  if (tableFile_) tableFile_->DropReadAhead();
}

void TDbf::InternalSetToRecord(TRecordBuffer buffer) {
  if (buffer == nullptr || GetBookmarkFlag(buffer) == bfInserted) return;
  // The physical record number names the record in every order; an index cursor's sequence
  // number is only an estimate of its position.
  activeCursor_->SetPhysicalRecNo(GetInt32(buffer + kBufRecNo));
}

void TDbf::InternalGotoBookmark(const uint8_t* bookmark) {
  const int32_t recNo = GetInt32(bookmark);
  if (recNo == kBookmarkFirst || recNo == kBookmarkLast) {
    if (recNo == kBookmarkFirst) {
      First();
    } else {
      Last();
    }
    // The cursor stands on the last record fetched into the ring; the resynchronisation that
    // follows reads the record the cursor stands on, which must be the active one.
    UpdateCursorPos();
    return;
  }
  if (activeCursor_->PhysicalRecNo() != recNo) activeCursor_->SetPhysicalRecNo(recNo);
}

TBookmarkFlag TDbf::GetBookmarkFlag(TRecordBuffer buffer) const {
  return TBookmarkFlag(GetInt32(buffer + kBufFlag));
}

void TDbf::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  PutInt32(buffer + kBufFlag, int32_t(value));
}

void TDbf::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) const {
  std::memcpy(data, buffer + kBufRecNo, 4);
}

void TDbf::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(buffer + kBufRecNo, data, 4);
}

int TDbf::CompareBookmarks(const TBookmark& first, const TBookmark& second) {
  const bool hasFirst = first.size() >= 4;
  const bool hasSecond = second.size() >= 4;
  if (!hasFirst || !hasSecond) {
    if (hasFirst) return -1;
    if (hasSecond) return 1;
    return 0;
  }
  const int32_t a = GetInt32(first.data());
  const int32_t b = GetInt32(second.data());
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool TDbf::BookmarkValid(const TBookmark& bookmark) {
  if (!activeCursor_ || int(bookmark.size()) != BookmarkSize()) return false;
  const int32_t recNo = GetInt32(bookmark.data());
  return recNo > 0 && tableFile_->RecordExists(recNo);
}

int TDbf::GetRecNo() const {
  if (!activeCursor_) return 0;
  TRecordBuffer buffer = nullptr;
  if (State() == dsCalcFields) {
    buffer = CalcBuffer();
  } else if (!IsEmpty()) {
    buffer = ActiveBuffer();
  }
  return buffer ? GetInt32(buffer + kBufSequenceNo) : 0;
}

void TDbf::SetRecNo(int value) {
  CheckBrowseMode();
  if (value == RecNo()) return;
  DoBeforeScroll();
  activeCursor_->SetSequenceNo(value);
  CursorPosChanged();
  Resync(0);
  DoAfterScroll();
}

int TDbf::GetRecordCount() const {
  return activeCursor_ ? activeCursor_->SequenceCount() : 0;
}

int32_t TDbf::PhysicalRecNo() const {
  uint8_t* image = CurrentRecordImage();
  return image ? GetInt32(image - kRecordHeaderSize + kBufRecNo) : 0;
}

bool TDbf::IsDeleted() const {
  uint8_t* image = CurrentRecordImage();
  return image != nullptr && image[0] == kRecordDeleted;
}

bool TDbf::GetCanModify() const {
  if (readOnly_ || HasState(csDesigning)) return false;
  return translator_.Mode() != cpmUnavailable;
}

// ---------------------------------------------------------------------------------------------
// Field access

uint8_t* TDbf::CurrentRecordImage() const {
  TRecordBuffer buffer = nullptr;
  switch (State()) {
    case dsCalcFields:
      buffer = CalcBuffer();
      break;
    case dsFilter:
      buffer = filterRecordBuffer_;
      break;
    default:
      if (!IsEmpty()) buffer = ActiveBuffer();
      break;
  }
  return buffer ? buffer + kRecordHeaderSize : nullptr;
}

bool TDbf::GetFieldFraction(TField* field, double* value) {
  // Only numbers stored as text can hold more than the whole-number type the field presents,
  // and only text with a point or an exponent needs the second decoding.
  const uint8_t* image = CurrentRecordImage();
  if (image == nullptr || field == nullptr || field->FieldNo() <= 0) return false;
  const TDbfFieldDef* def = NativeFieldDef(field);
  if (def == nullptr || (def->NativeFieldType() != 'N' && def->NativeFieldType() != 'F'))
    return false;
  const char* text = reinterpret_cast<const char*>(image) + def->Offset();
  const char* end = text + def->Size();
  if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end)
    return false;
  return tableFile_->GetFieldValueByDef(*def, ftFloat, image, value);
}

bool TDbf::GetFieldData(TField* field, void* buffer) {
  const uint8_t* image = CurrentRecordImage();
  if (image == nullptr || field == nullptr) return false;
  if (field->FieldNo() > 0) {
    const TDbfFieldDef* native = NativeFieldDef(field);
    if (native == nullptr) return false;
    const TDbfFieldDef& def = *native;
    const TFieldType type = field->DataType();
    if (IsBlobType(type)) {
      // Contents written in this edit count before they reach the memo file.
      const size_t slot = size_t(field->FieldNo() - 1);
      TDbfBlobStream* pending = slot < blobStreams_.size() ? blobStreams_[slot].get() : nullptr;
      if (pending && pending->Dirty() && (State() == dsEdit || State() == dsInsert))
        return pending->Size() > 0;
      return tableFile_->GetFieldValueByDef(def, type, image, nullptr);
    }
    if (IsTextType(type)) {
      const char* text = nullptr;
      const size_t kept = StoredText(def, *field, image, text);
      if (buffer) {
        if (text != nullptr) std::memcpy(buffer, text, kept);
        static_cast<char*>(buffer)[kept] = '\0';
      }
      return text != nullptr;
    }
    if (type == ftBytes || type == ftVarBytes) {
      // Raw bytes: at most what the field object holds.
      if (!buffer || tableFile_->IsNullFlagSet(image, def))
        return tableFile_->GetFieldValueByDef(def, type, image, nullptr);
      if (def.Row()->storage == FieldStorage::VarLength)
        return tableFile_->GetFieldValueByDef(def, type, image, buffer);
      const int size = std::min(field->Size(), def.Size());
      if (type == ftVarBytes) {
        PutLE16(buffer, uint16_t(size));
        std::memcpy(static_cast<uint8_t*>(buffer) + 2, image + def.Offset(), size_t(size));
      } else {
        std::memcpy(buffer, image + def.Offset(), size_t(size));
      }
      return true;
    }
    return tableFile_->GetFieldValueByDef(def, TableValueType(type), image, buffer);
  }
  // Calculated and lookup fields: a flag byte, then the value, after the record image.
  const uint8_t* slot = image + GetRecordSize() + field->Offset();
  const bool hasValue = slot[0] != 0;
  if (hasValue && buffer) std::memcpy(buffer, slot + 1, size_t(field->DataSize()));
  return hasValue;
}

void TDbf::SetFieldData(TField* field, const void* buffer) {
  if (field == nullptr) return;
  if (field->FieldNo() > 0) {
    TRecordBuffer active = ActiveBuffer();
    const TDbfFieldDef* native = NativeFieldDef(field);
    if (native == nullptr || active == nullptr) return;
    const TDbfFieldDef& def = *native;
    uint8_t* image = active + kRecordHeaderSize;
    const TFieldType type = field->DataType();
    if (buffer != nullptr && IsTextType(type)) {
      // The field cut the translated text at its size in bytes, which may split a character;
      // the column keeps the whole characters that fit its size.
      const char* text = static_cast<const char*>(buffer);
      const size_t length = strnlen(text, size_t(field->Size()));
      const size_t kept = translator_.WholeCharacters(text, length, size_t(def.Size()));
      std::memcpy(textScratch_.data(), text, kept);
      textScratch_[kept] = '\0';
      tableFile_->SetFieldValueByDef(def, ftString, textScratch_.data(), image);
    } else if (buffer != nullptr && IsBlobType(type)) {
      // Blob contents move through blob streams, not through this hook.
    } else {
      tableFile_->SetFieldValueByDef(def, TableValueType(type), buffer, image);
    }
  } else {
    TRecordBuffer calc = CalcBuffer();
    if (calc == nullptr) return;
    uint8_t* slot = calc + kRecordHeaderSize + GetRecordSize() + field->Offset();
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, size_t(field->DataSize()));
  }
  TDataSet::SetFieldData(field, buffer);
}

size_t TDbf::StoredText(const TDbfFieldDef& def, const TField& field, const uint8_t* image,
                        const char*& text) {
  size_t length = 0;
  if (def.NativeFieldType() == 'C' && def.NullPosition() < 0) {
    // Plain text columns, most of every scan, are read where they lie in the record image.
    text = reinterpret_cast<const char*>(image) + def.Offset();
    const size_t size = size_t(def.Size());
    if (size >= 8 && size <= 16) {
      const int64_t found = ShortTextLength(text, size);
      if (found < 0) {
        text = nullptr;  // blank: no value
        return 0;
      }
      length = size_t(found);
    } else {
      length = StoredTextLength(text, size);
      if (length == 0) {
        text = nullptr;  // blank: no value
        return 0;
      }
      // The value ends at the first NUL, as the text other columns decode to does.
      length = TextEnd(text, length, size);
    }
  } else {
    // Decoded into room for the whole stored field, so a field object declared smaller than
    // the column never receives more than it holds.
    char* decoded = textScratch_.data();
    if (!tableFile_->GetFieldValueByDef(def, ftString, image, decoded)) {
      text = nullptr;
      return 0;
    }
    text = decoded;
    length = std::strlen(decoded);
  }
  // A UTF-8 text that fits is handed out whole: bytes that are no UTF-8 (a character its
  // writer cut, or another code page) become U+FFFD in translation, never lost.
  const size_t room = size_t(std::max(field.Size(), 0));
  if (length <= room && translator_.CutsAnywhere()) return length;
  return translator_.WholeCharacters(text, length, room);
}

bool TDbf::GetFieldText(TField* field, bool translate, std::string& text) {
  // The built-in translation is what this shortcut does; a replaced one (the event, or a
  // Translate of a derived class) gets its two steps.
  if (OnTranslate || !translator_.BuiltIn()) return false;
  if (field == nullptr || field->FieldNo() <= 0 || !IsTextType(field->DataType())) return false;
  text.clear();
  const uint8_t* image = CurrentRecordImage();
  const TDbfFieldDef* def = NativeFieldDef(field);
  if (image == nullptr || def == nullptr) return true;
  const char* stored = nullptr;
  const size_t length = StoredText(*def, *field, image, stored);
  if (stored == nullptr) return true;  // no value: empty text
  // The table's code page is the system's (and not UTF-8, whose text is checked): the bytes are
  // the text.
  if (!translate || translator_.StoredBytesAreText()) {
    text.assign(stored, length);
  } else {
    translator_.Append(std::string_view(stored, length), false, text);
  }
  return true;
}

int TDbf::Translate(const char* src, char* dst, bool toOem) {
  if (src == nullptr || dst == nullptr) return 0;
  if (OnTranslate) {
    int result = OnTranslate(*this, src, dst, toOem);
    if (result == -1) result = int(std::strlen(dst));
    return result;
  }
  return translator_.Translate(src, dst, toOem);
}

}  // namespace dbf
