// TDbf: the dataset component that presents one dBase table as a navigable dataset of the
// data-access framework (platform::TDataSet). It forms the table's file name, opens the table
// file (creating it first when asked), builds field definitions from the table's fields, walks
// the records through a cursor and decodes field values from the record images.
//
// Record buffers (what the framework's ring holds for every record):
//   offset 0   int32  physical record number (the bookmark); 0 for a new buffer, -1 after a
//                     failed fetch
//   offset 4   int32  bookmark flag (platform::TBookmarkFlag)
//   offset 8   int32  sequence number the cursor reported for the record (RecNo)
//   offset 12         the record image as stored, deletion flag first
//   then              the calculated-field area (one flag byte and the value per field)
//   then              5 spare bytes
// The header words are kept in little-endian order like every other layout of the engine.
// Bookmarks are the 4-byte physical record number; 0 stands for the first record and
// 2147483647 for the last.
//
// Text: string fields deliver and take their data in the table's code page (the framework's
// native format, Size + 1 bytes); the fields translate to and from the system code page
// through Translate, into texts of any length. A field's Size therefore stays the field's size
// in the table's bytes: a C(10) field of a Windows-1251 table read on a UTF-8 system yields up
// to 20 bytes of UTF-8 text without anything being cut. Whatever the code pages, a value read
// never ends in half a character, and a value written is cut to the field's size at a
// character boundary of the table's code page.
//
// File names follow POSIX: a path is absolute when it starts with '/', the separator is '/',
// FilePathFull ends in '/'. A relative FilePath is resolved against BasePathProvider (the
// working directory by default, as every POSIX program resolves names). No extension is ever added
// to a table name.
//
// Errors: every failure of the table, its memo and index files and its expressions is a
// dbf::EDbfError (tablefile/dbf_errors.h, included here) whose Code() says what kind it is and
// FileName() which file it concerns. The framework's state checks (a dataset that is not open
// or not in edit mode) raise platform::EDatabaseError, the base of EDbfError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/text_translator.h"
#include "expr/expr_errors.h"
#include "index/index_file.h"
#include "platform/db/dataset.h"
#include "platform/locale/code_pages.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_fields.h"
#include "tablefile/dbf_file.h"
#include "tablefile/number_text.h"
#include "tablefile/paged_file.h"
#include "tablefile/table_pack.h"
#include "tablefile/table_version.h"

namespace dbf {

class TDbfFile;
class TDbfBlobStream;
class TDbfIndexDefs;
class TDbfMasterLink;
class TDbfParser;
class TIndexCursor;
class TIndexFile;
class TVirtualCursor;
class TTableIndexes;

// What to do at open when the table file does not exist: omAutoCreate and omTemporary both
// create it.
enum TDbfOpenMode { omNormal, omAutoCreate, omTemporary };
// Where the table lives: a memory stream the component keeps, or a disk file.
enum TDbfStorage { stoMemory, stoFile };
// The answer of OnLanguageWarning for a table whose code page is not installed.
enum TDbfLanguageAction { laReadOnly, laUseOemCodePage, laUseAnsiCodePage, laUseDefaultCodePage };

// The directory a relative FilePath is resolved against; replaceable (tests, programs that
// want the working directory).
using TBasePathProvider = std::function<std::string()>;
void SetBasePathProvider(TBasePathProvider provider);
// The working directory, ending in '/': the default base path.
std::string WorkingDirectory();
// The directory of the running program's file, ending in '/' (for a program that wants its
// tables beside itself: SetBasePathProvider(ProgramDirectory)).
std::string ProgramDirectory();

// Path helpers of the component (POSIX paths). CompletePath resolves a relative path against
// base (or the working directory when base is empty) and ends it in '/'.
bool IsAbsolutePath(const std::string& path);
std::string CompletePath(const std::string& base, const std::string& path);
std::string CompleteFileName(const std::string& base, const std::string& fileName);

class TDbf : public platform::TDataSet {
 public:
  using TBeforeAutoCreateEvent = std::function<void(TDbf&, bool& doCreate)>;
  using TLanguageWarningEvent = std::function<void(TDbf&, TDbfLanguageAction& action)>;
  // Replaces the built-in translation: converts the NUL-terminated src into dest (room for
  // 4 * strlen(src) + 1 bytes) and answers the bytes written, or -1 to have strlen(dest) used.
  using TTranslateEvent = std::function<int(TDbf&, const char* src, char* dest, bool toOem)>;
  using TIndexMissingEvent = std::function<void(bool& deleteLink)>;
  using TNotifyEvent = std::function<void(TDbf&)>;
  using TConvertFieldEvent =
      std::function<void(TDbf&, platform::TField& dstField, platform::TField& srcField)>;

  // Physical record numbers a bookmark may hold for "the first" and "the last" record.
  static constexpr int32_t kBookmarkFirst = 0;
  static constexpr int32_t kBookmarkLast = 2147483647;
  // Bytes before the record image in a record buffer.
  static constexpr int kRecordHeaderSize = 12;
  // Bytes a scan reads from the table file at once, where read-ahead is safe.
  static constexpr int kScanReadAhead = 64 * 1024;

  TDbf();
  ~TDbf() override;

  std::string ClassName() const override { return "TDbf"; }

  // ---- file name and storage
  const std::string& TableName() const { return tableName_; }
  // The file-name part becomes TableName; a directory part is assigned to FilePath (which
  // requires the dataset closed).
  void SetTableName(const std::string& name);
  const std::string& FilePath() const { return filePath_; }
  // Requires the dataset closed.
  void SetFilePath(const std::string& path);
  const std::string& FilePathFull() const { return filePathFull_; }
  void SetFilePathFull(const std::string& path) { SetFilePath(path); }
  // FilePathFull followed by TableName.
  std::string TableFileName() const { return filePathFull_ + tableName_; }
  TDbfStorage Storage() const { return storage_; }
  void SetStorage(TDbfStorage storage);
  // The stream of a memory table: made by the first creation in stoMemory, kept (and so the
  // table with it) across close and reopen until the component is destroyed.
  platform::TMemoryStream* StorageStream() const { return storageStream_.get(); }

  // ---- open options
  // 3, 4, 7 or 25 (FoxPro); other values are ignored. Changing it requires the dataset closed.
  int TableLevel() const { return tableLevel_; }
  void SetTableLevel(int level);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  TDbfOpenMode OpenMode() const { return openMode_; }
  void SetOpenMode(TDbfOpenMode mode) { openMode_ = mode; }
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }
  // Records flagged deleted are shown when true; changing it on an open dataset refreshes it.
  bool ShowDeleted() const { return showDeleted_; }
  void SetShowDeleted(bool value);
  TDateTimeHandling DateTimeHandling() const { return dateTimeHandling_; }
  void SetDateTimeHandling(TDateTimeHandling value) { dateTimeHandling_ = value; }
  // Language driver id of the table: read from the file at open, written into new tables
  // (0: the engine's default for new tables).
  uint8_t FileLanguageId() const { return fileLanguageId_; }
  void SetFileLanguageId(uint8_t id) { fileLanguageId_ = id; }
  // The code page of tables whose header names none and that have no .cpg file beside them
  // naming one; 0 (the default): the engine's DefaultReadCodePage, the system's code page.
  int DefaultReadCodePage() const { return defaultReadCodePage_; }
  void SetDefaultReadCodePage(int codePage) { defaultReadCodePage_ = codePage; }
  // ---- indexes (dbf_index.cpp)
  // The index definitions: entries added here are opened with the table (names with an
  // extension are index files beside the table, others tags of the production MDX); while open
  // the production MDX's tags are listed too, as automatic entries.
  TDbfIndexDefs& IndexDefs() const { return *indexDefs_; }
  // Copies the given definitions.
  void SetIndexDefs(const TDbfIndexDefs& defs);
  // The selected index: its records in key order, RecNo and bookmarks following it. A name that
  // names no open index selects physical order and reads back empty once the dataset is open.
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);
  // The key expression of the selected index's definition; assigning an expression selects the
  // index defined on it (compared trimmed and upper-cased), or physical order when none is.
  std::string IndexFieldNames() const;
  void SetIndexFieldNames(const std::string& fields);
  // Creates an index on the open table and fills it: a tag of the production MDX for a name
  // without extension, else an index file of that name. The current order stays.
  void AddIndex(const std::string& name, const std::string& fields, TIndexOptions options = 0);
  // Finds a record whose keyFields (names separated by ';') hold keyValues (one value, or an
  // array of one per field; Null or Unassigned for an empty field): the first of them the
  // dataset's order reaches from its first record, as First and Next do (within its range and
  // filter, deleted records hidden unless shown). An index on that key finds the candidates
  // when there is one, else the dataset's order is scanned. Lookup answers resultFields of it
  // (Null when none) and leaves the current record; Locate moves to it.
  platform::TVariant Lookup(const std::string& keyFields, const platform::TVariant& keyValues,
                            const std::string& resultFields) override;
  bool Locate(const std::string& keyFields, const platform::TVariant& keyValues,
              platform::TLocateOptions options = 0) override;
  // Shows only the records whose key in the selected index lies from low to high (both
  // included; values converted to keys as stored ones are, text from the system's code page).
  // The bounds are values, low first, whatever the index's direction: a descending index shows
  // them from high down to low, and a low bound above the high one shows no record.
  // Raises EDbfError in physical order. Selecting another index or a master link replaces it.
  void SetRange(const platform::TVariant& low, const platform::TVariant& high);
  void CancelRange();

  // ---- filters and master-detail (dbf_filter.cpp)
  // Filter is a dBase expression over the table's fields, compiled at assignment (an error
  // keeps the previous filter whole); FilterOptions apply from the next assignment or open.
  void SetFilterText(const std::string& value) override;
  void SetFiltered(bool value) override;
  // The detail side: MasterFields is an expression over the master table's fields; the selected
  // index shows only the records whose key equals its value on the master's current record.
  platform::TDataSource* MasterSource() const;
  void SetMasterSource(platform::TDataSource* source);
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& fields);
  platform::TDataSource* GetDataSource() const override { return MasterSource(); }
  // "6.49": the engine version the component reports.
  static std::string Version();
  // The open table's index files (nullptr while closed): every record change through the
  // dataset reaches them; indexes are created, rebuilt and deleted through them. (The index
  // definitions are IndexDefs.)
  TTableIndexes* Indexes() const { return indexes_.get(); }

  // ---- state while open
  // The table file and the cursor, or nullptr while closed.
  TDbfFile* DbfFile() const { return tableFile_.get(); }
  TVirtualCursor* ActiveCursor() const { return activeCursor_.get(); }
  CodePageMode GetCodePageMode() const { return translator_.Mode(); }
  // Physical record number of the record field access refers to; 0 when there is none.
  int32_t PhysicalRecNo() const;
  // Whether that record carries the deletion flag.
  bool IsDeleted() const;
  // Clears the deletion flag of the current record (locking it as an edit does).
  void Undelete();

  // ---- bulk appends (dbf_edit.cpp), for loading many records at once. BeginBulkAppend puts
  // the dataset into insert state; each PostBulkRecord stores the memos of the record in the
  // insert buffer, hands the record (flagged deleted when asked) to the table file's append
  // batch and blanks the buffer for the next one, staying in insert state; EndBulkAppend
  // writes what is gathered and returns to browsing, also when that write fails. A record
  // is in the file once its run is written (TDbfFile::BeginAppendBatch): BulkRecordsWritten
  // tells how many are, also after a failure.
  void BeginBulkAppend();
  void PostBulkRecord(bool deleted = false);
  void EndBulkAppend();
  int64_t BulkRecordsWritten() const;

  // ---- pack and zap (dbf_pack.cpp): the dataset open exclusively and writable ("Exclusive
  // access is required for this operation." otherwise, the dataset left as it was); the
  // table's new files replace the old ones only when all are complete. Afterwards the dataset
  // stands on its first record; bookmarks taken before no longer name the same records.
  // Pack removes the records flagged deleted, numbers the others from 1 and refills every
  // open index; compactMemo also rewrites the memo file with only their memos.
  void Pack(bool compactMemo = false, const TPackProgress& progress = nullptr);
  // Removes every record, empties the memo file and every open index.
  void Zap();

  // ---- table creation (the dataset must be closed and stays closed)
  // Native definitions derived from FieldDefs. A size or decimal count the level cannot store
  // is refused (EDbfError naming the field and the limit), never cut. Conversions that are the
  // format's only way are kept: a date-time at levels 3 and 4 is stored as a date (the time is
  // lost); a FoxPro blob is a Visual FoxPro 9 W field (memo-backed bytes, version byte 0x32).
  void CreateTable();
  // With the given native definitions (nullptr: derived from FieldDefs). The definitions are
  // normalised for writing (names upper-cased) but stay the caller's.
  void CreateTableWithDefs(TDbfFieldDefs* defs);

  // ---- events
  TBeforeAutoCreateEvent BeforeAutoCreate;
  TLanguageWarningEvent OnLanguageWarning;
  TTranslateEvent OnTranslate;
  TIndexMissingEvent OnIndexMissing;
  // Asked when an MDX's collation does not fit the table (see docs/formats/index.md).
  TDbfLocaleErrorEvent OnLocaleError;
  // Kept for forms that set them; the engine never raises either.
  TNotifyEvent OnCompareRecord;
  TConvertFieldEvent OnCopyDateTimeAsString;

  // ---- framework operations
  int Translate(const char* src, char* dst, bool toOem) override;
  bool GetFieldData(platform::TField* field, void* buffer) override;
  bool GetFieldText(platform::TField* field, bool translate, std::string& text) override;
  bool GetFieldFraction(platform::TField* field, double* value) override;
  void SetFieldData(platform::TField* field, const void* buffer) override;
  int CompareBookmarks(const platform::TBookmark& first,
                       const platform::TBookmark& second) override;
  // A bookmark of this dataset's size that names a record of the table.
  bool BookmarkValid(const platform::TBookmark& bookmark) override;
  void SetRecNo(int value) override;
  // A stream over a memo or blob field of the current record (see dbf_blob_stream.h). Writing
  // modes need the dataset in edit or insert state; the contents reach the memo file at post.
  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField* field,
                                                      platform::TBlobStreamMode mode) override;

 protected:
  platform::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode getMode,
                                 bool doCheck) override;
  int GetRecordSize() const override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return activeCursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalRefresh() override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalSetToRecord(platform::TRecordBuffer buffer) override;
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  // Editing (dbf_edit.cpp).
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) const override;
  void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag value) override;
  void GetBookmarkData(platform::TRecordBuffer buffer, uint8_t* data) const override;
  void SetBookmarkData(platform::TRecordBuffer buffer, const uint8_t* data) override;
  int GetRecNo() const override;
  int GetRecordCount() const override;
  bool GetCanModify() const override;
  void ClearCalcFields(platform::TRecordBuffer buffer) override;
  bool FindRecord(bool restart, bool goForward) override;
  void UpdateIndexDefs() override;

 private:
  friend class TDbfMasterLink;
  // Walks the records the dataset shows through its own fetch (record_walker.h).
  friend class TRecordWalker;
  // The dataset as Locate's and Lookup's key search sees it (key_search.h).
  class TSearchHost;

  // What leaves out records the cursor walks, beyond deleted ones (as ShowDeleted says) and
  // gaps (never shown): the one account of which records the dataset shows, for its own fetch
  // and for a walk that would read the table directly.
  struct TRecordNarrowing {
    bool none;      // the master has no current record: no record at all
    bool ranged;    // only keys within the range set on the active index cursor
    bool filtered;  // only records the filter (expression and event) or a search's accepts
    bool Any() const { return none || ranged || filtered; }
  };
  TRecordNarrowing Narrowing() const {
    return {masterEmpty_, masterRanged_, Filtered() || findFilterActive_};
  }

  // Constructs tableFile_ for the storage in the given mode (memory modes for stoMemory).
  void PrepareTableFile(PagedFileMode mode);
  // Opens tableFile_; a table its file cannot keep consistent is closed again and refused.
  void OpenPreparedTable();
  void ImportFieldDefs();
  void DetectCodePageMode();
  void ApplyLanguageAction(TDbfLanguageAction action);
  // Opens the index files the definitions name; lists the production MDX's tags.
  void OpenIndexDefs();
  void ImportIndexDefs();
  // A parser for text under the current FilterOptions (errors propagate).
  std::unique_ptr<TDbfParser> CompileFilter(const std::string& text);
  void SelectCursor();
  // Replaces an index cursor by a physical one on the same record (before index files change).
  void ParkCursor();
  // The active cursor when it walks an index, else nullptr.
  TIndexCursor* ActiveIndexCursor() const;
  // The filter expression, then OnFilterRecord, on the record in buffer.
  bool EvaluateFilter(platform::TRecordBuffer buffer);
  // Whether the record image belongs to the selected index's view (its FOR condition and the
  // master range); always true in physical order.
  bool InView(const uint8_t* image);
  // The cursor of the dataset's order (the one a search put aside, or the active one).
  TVirtualCursor* ViewCursor() const;
  // A new cursor over the active one's order and key range, before its first record.
  std::unique_ptr<TVirtualCursor> NewOrderCursor();
  // Sets a key range (keys in the tag's order) on the active index cursor and keeps it for
  // the cursors searches walk that order with.
  void SetCursorRange(TIndexCursor& cursor, const std::vector<uint8_t>& low,
                      const std::vector<uint8_t>& high);
  // Lookup and Locate: the physical number of the first matching record (0: none), its image
  // left in the scratch buffer.
  int32_t FindMatchingRecord(const std::string& keyFields, const platform::TVariant& keyValues,
                             platform::TLocateOptions options);
  // The index key of value (system text converted to the table's code page) for a tag.
  std::vector<uint8_t> SearchKeyFor(TIndexFile& file, int tag, const platform::TVariant& value,
                                    int* significant);
  // Master-detail: the range of the master's key on the selected index (answers whether one
  // applies), and its removal.
  bool ApplyMasterRange();
  void MasterChanged();
  void MasterDisabled();
  // Index names without extension are tags of the production index; others are files beside
  // the table.
  std::string ResolveIndexName(const std::string& name) const;
  // The table's definition of a dataset field, or nullptr (calculated fields, closed).
  const TDbfFieldDef* NativeFieldDef(const platform::TField* field) const;
  // The record image field access refers to (see CurrentRecordImage in the .cpp), or nullptr.
  uint8_t* CurrentRecordImage() const;
  // Blob streams (dbf_edit.cpp): pending contents dropped at edit start and cancel, written to
  // the memo file at post with their block numbers stored into the record image.
  void CancelBlobStreams();
  void CommitBlobStreams(uint8_t* image);
  void LoadBlobStream(TDbfBlobStream& stream, int32_t block);
  void ReleaseBlobStreams();
  // Memo text between the table's and the system's code page (any length change allowed),
  // through OnTranslate when it is set.
  std::string TranslateContents(const uint8_t* data, size_t length, bool toOem);
  // A text field's stored value in the table's code page, cut to whole characters within the
  // field object's size: points text at it (in the record image or the scratch room) and
  // answers its length; text is nullptr when the field has no value.
  size_t StoredText(const TDbfFieldDef& def, const platform::TField& field, const uint8_t* image,
                    const char*& text);
  // Runs a pack or zap of the open table with the cursor made anew around it.
  void RunPack(const std::function<void()>& pack);

  // Properties.
  std::string tableName_;
  std::string filePath_;
  std::string filePathFull_;
  int tableLevel_ = 4;
  bool exclusive_ = false;
  bool readOnly_ = false;
  TDbfOpenMode openMode_ = omNormal;
  TDbfStorage storage_ = stoFile;
  bool storeDefs_ = false;
  bool showDeleted_ = false;
  TDateTimeHandling dateTimeHandling_ = dtBDETimeStamp;
  uint8_t fileLanguageId_ = 0;
  int defaultReadCodePage_ = 0;
  std::string indexName_;
  std::unique_ptr<TDbfIndexDefs> indexDefs_;
  std::unique_ptr<TDbfMasterLink> masterLink_;

  // State.
  std::unique_ptr<TDbfFile> tableFile_;
  // The table's open index files; closed before the table.
  std::unique_ptr<TTableIndexes> indexes_;
  std::unique_ptr<TVirtualCursor> activeCursor_;
  std::unique_ptr<platform::TMemoryStream> storageStream_;
  std::unique_ptr<uint8_t[]> scratchRecordBuffer_;
  platform::TRecordBuffer filterRecordBuffer_ = nullptr;
  bool findFilterActive_ = false;
  std::unique_ptr<TDbfParser> filterParser_;
  // The master has no current record: the detail shows none.
  bool masterEmpty_ = false;
  // A key range (the master's or SetRange's) is set on the active index cursor: its keys, in
  // the tag's order.
  bool masterRanged_ = false;
  std::vector<uint8_t> rangeLow_, rangeHigh_;
  // While a search walks a temporary cursor: the dataset's own.
  TVirtualCursor* viewCursor_ = nullptr;
  std::vector<uint8_t> viewKey_;
  int32_t editRecNo_ = -1;
  // The code pages of the table and the system, and the built-in translation between them.
  TDbfTextTranslator translator_;
  // Room for one field's text while it is cut to whole characters.
  std::string textScratch_;
  // One slot per field, filled on the first stream request for that field.
  std::vector<std::shared_ptr<TDbfBlobStream>> blobStreams_;
  // For each dataset field (by FieldNo - 1), the index of its table field: _NullFlags is
  // not presented.
  std::vector<int> nativeFieldIndex_;
};

}  // namespace dbf
