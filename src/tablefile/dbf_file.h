// TDbfFile: one open dBase table (.dbf) on the paged-file base, where the table header is the
// header area and every record is a page. It reads and writes the header and field
// descriptors of dBase III, dBase IV, FoxPro/Visual FoxPro and dBase 7 tables, owns the native
// field definitions and, once opened, the table's memo and index files.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/field_type.h"
#include "tablefile/dbf_fields.h"
#include "tablefile/number_text.h"
#include "tablefile/paged_file.h"
#include "tablefile/record_change_listener.h"
#include "tablefile/table_pack.h"
#include "tablefile/table_version.h"

namespace dbf {

// Byte 0 of a record.
constexpr uint8_t kRecordLive = ' ';
constexpr uint8_t kRecordDeleted = '*';
// A gap is the room of an append that another program gave up or died in after a later record
// was written: the file's hole there reads as zero bytes, but for its first byte, which may hold
// the end mark written after the record before it. A gap is no record. Its flag byte is no
// blank or '*' and all its other bytes are zero: some writers put another byte than a blank
// (0x00 among them) in the flag of records that hold data, and other readers show those as live.
inline bool IsRecordGap(const uint8_t* record, int64_t size) {
  if (record[0] == kRecordLive || record[0] == kRecordDeleted) return false;
  for (int64_t i = 1; i < size; ++i) {
    if (record[i] != 0) return false;
  }
  return true;
}
constexpr uint8_t kEndOfFileMark = 0x1A;
constexpr uint8_t kDescriptorTerminator = 0x0D;

class TMemoFile;

// Why an MDX's collation cannot be honoured, as handed to OnLocaleError.
enum TLocaleError : int {
  leNone = 0,
  leUnknownLocale = 1,       // its language driver names no locale
  leTableIndexMismatch = 2,  // header byte 31 names another driver than the table's
  leLocaleNotAvailable = 3,  // this system has no collation for the driver's locale
};
// What the owner answers: lsNotOpen leaves the index file unused, lsNoEdit opens it but never
// changes a key in it, any other value is the Windows locale id its keys compare by (0x0A03:
// byte by byte).
using TLocaleSolution = uint32_t;
constexpr TLocaleSolution lsNotOpen = 0;
constexpr TLocaleSolution lsNoEdit = 1;
constexpr TLocaleSolution kLocaleBinary = 0x0A03;
using TDbfLocaleErrorEvent = std::function<void(TLocaleError& error, TLocaleSolution& solution)>;

class TDbfFile : public TPagedFile {
 public:
  using IndexMissingHandler = std::function<void(bool& deleteLink)>;

  TDbfFile();
  ~TDbfFile() override;

  // Opens an existing table (header, descriptors, memo file, production index) or, in a create
  // mode, only the new empty file; CreateStructure then writes the structure.
  void OpenTable();
  void CreateStructure(TDbfFieldDefs& fieldDefs, int memoBlockSize);
  void CloseTable();

  // Refuses, before anything is written, a structure the format cannot hold: no fields, record
  // or header size above 65535, names that are empty or no longer unique once cut to the
  // version's name length. Raises EDbfError.
  static void CheckStructure(const TDbfFieldDefs& fieldDefs, TableVersion version,
                             bool dateTimeAsText);

  void StoreHeader() override;
  void SetRecordSize(int32_t size) override;
  void AcquireExclusive() override;
  void ReleaseExclusive() override;
  // A scan that reads the table ahead reads its memo file ahead too (kMemoReadAhead), and
  // forgets both windows together.
  void SetReadAhead(int32_t bytes) override;
  void DropReadAhead() override;
  // Memo files are read ahead in larger windows than tables: a record holds a few hundred
  // bytes, its memo often several blocks.
  static constexpr int32_t kMemoReadAhead = 256 * 1024;

  uint8_t LanguageByte() const;
  std::string LanguageDriverName() const;
  bool HasMemoFields() const;
  std::string MemoExtension() const;
  // Name of a companion file: the table's name with another extension, in the letter case of
  // the table's extension (ADDR.DBF -> ADDR.DBT, addr.dbf -> addr.dbt).
  std::string CompanionFileName(const std::string& lowerCaseExtension) const;

  TDbfFieldDefs& FieldDefs() { return fieldDefs_; }
  const TDbfFieldDefs& FieldDefs() const { return fieldDefs_; }
  TableVersion TableVersionOf() const { return version_; }
  void SetTableVersionOf(TableVersion version) {
    version_ = version;
    RefreshCodec();
  }
  uint8_t FileLanguageId() const { return fileLanguageId_; }
  void SetFileLanguageId(uint8_t id) { fileLanguageId_ = id; }
  int FileCodePage() const { return fileCodePage_; }
  int ActiveCodePage() const { return activeCodePage_; }
  // The code page text is read and written in; the dataset overrides the file's own when the
  // user picks another for a table whose code page is not installed.
  void SetActiveCodePage(int codePage) { activeCodePage_ = codePage; }
  uint32_t FileLocale() const { return fileLocale_; }
  // The code page text of a table without a language driver (and without a .cpg file beside
  // it naming one) is read in: this setting, or when 0 the engine's DefaultReadCodePage (the
  // system's). Set before OpenTable.
  int DefaultReadCodePage() const;
  void SetDefaultReadCodePage(int codePage) { defaultReadCodePage_ = codePage; }
  // A header that gives no header or record size opens, but its owner must close the table
  // again (the dataset and dbftool refuse it); the reason says which size is 0.
  bool MustClose() const { return mustClose_; }
  const std::string& MustCloseReason() const { return mustCloseReason_; }
  // The production index header byte 28 links but that is gone, when the owner kept the link
  // (OnIndexMissing answered false) and so must close the table; empty otherwise.
  const std::string& MissingProductionIndex() const { return missingProductionIndex_; }
  TDbfFieldDef* LockField() const { return lockField_; }
  TDbfFieldDef* NullFlagsField() const { return nullFlagsField_; }
  int32_t LockUserLength() const { return lockUserLength_; }
  bool HasAutoInc() const { return hasAutoInc_; }
  bool DateTimeAsText() const { return dateTimeAsText_; }
  void SetDateTimeAsText(bool value) { dateTimeAsText_ = value; }
  TDateTimeHandling DateTimeHandling() const { return dateTimeHandling_; }
  void SetDateTimeHandling(TDateTimeHandling value) {
    dateTimeHandling_ = value;
    RefreshCodec();
  }
  // Asked at open when byte 28 links a production index that is not there: deleteLink starts
  // true (also without a handler) and clears the link; false makes the owner close the table.
  void SetOnIndexMissing(IndexMissingHandler handler) { onIndexMissing_ = std::move(handler); }
  // Asked by every MDX opened for the table whose collation does not fit it (index file open).
  void SetOnLocaleError(TDbfLocaleErrorEvent handler) { onLocaleError_ = std::move(handler); }
  const TDbfLocaleErrorEvent& OnLocaleError() const { return onLocaleError_; }
  uint8_t* PreviousRecord() { return previousRecord_.data(); }
  // The memo file of a table with memo fields (a TNullMemoFile when the file is missing), or
  // nullptr while closed or without memo fields.
  TMemoFile* MemoFile() const { return memoFile_.get(); }
  // Memory tables keep their memos in a stream the owner supplies (not owned); without one,
  // memos of a memory table are kept in a stream of the table's own.
  void SetMemoStream(platform::TStream* stream) { memoStream_ = stream; }

  // ---- field values (decoded from and encoded into record images; no code page translation)
  // Decodes a field into dest in the form of `type` (see field_values.cpp); true when the field
  // has a value. Without dest only tells whether it has one (a set null flag means none).
  bool GetFieldValue(int fieldIndex, platform::TFieldType type, const uint8_t* record,
                     void* dest) const {
    return GetFieldValueByDef(*fieldDefs_[fieldIndex], type, record, dest);
  }
  bool GetFieldValueByDef(const TDbfFieldDef& def, platform::TFieldType type, const uint8_t* record,
                          void* dest) const {
    // Text read as text is most of every scan: decoded here, inline.
    if (def.NativeFieldType() == 'C' && type == platform::ftString && dest && record &&
        def.NullPosition() < 0) {
      const char* text = reinterpret_cast<const char*>(record) + def.Offset();
      const size_t end = StoredTextLength(text, size_t(def.Size()));
      std::memcpy(dest, text, end);
      static_cast<char*>(dest)[end] = '\0';
      return end > 0;
    }
    return DecodeFieldValue(def, type, record, dest);
  }
  // Encodes a value given in the form of `type` (nullptr: null/empty). A number too wide for
  // its field raises EDbfError and leaves the record unchanged.
  void SetFieldValue(int fieldIndex, platform::TFieldType type, const void* source,
                     uint8_t* record);
  void SetFieldValueByDef(const TDbfFieldDef& def, platform::TFieldType type, const void* source,
                          uint8_t* record);
  // Copies the blank record (built on first use: spaces, zeroed binary fields, null flags set,
  // dBase 7 defaults) into a record buffer.
  void InitNewRecord(uint8_t* record);
  void SetNullFlag(uint8_t* record, const TDbfFieldDef& def, bool isNull) const;
  // Whether the field's bit in _NullFlags is set (false for fields that cannot be null).
  bool IsNullFlagSet(const uint8_t* record, const TDbfFieldDef& def) const;

  // The stored record count (header bytes 4..7) as last read or written.
  uint32_t HeaderRecordCount() const;
  // The date of the last update the header holds (the year read by YearFromHeaderByte).
  void LastUpdateDate(int& year, int& month, int& day) const;

  // ---- record updates (dbf_record_updates.cpp)
  // Every update raises EDbfError when the table cannot be written (opened read-only, or its
  // production index is linked and cannot be kept up to date yet), EDbfWriteError when a write
  // fails; a failed update leaves the table as it was and holds no lock it did not hold before.
  void CheckWritable() const;
  // Byte 28's link to the production index: any value names an .mdx in dBase tables, bit 0 a
  // structural .cdx in FoxPro tables (whose other bits are table flags, left alone).
  bool ProductionIndexLinked() const;
  void SetProductionIndexLink(bool linked);
  // ".cdx" for FoxPro tables, ".mdx" for the others.
  const char* ProductionIndexExtension() const { return version_ == tvFoxPro ? ".cdx" : ".mdx"; }
  // Appends the record image (its autoincrement values and lock stamp filled in) as the next
  // free record number, which it answers. Shared: the number is taken under a record lock and
  // the count raised under the header lock, so concurrent appenders never collide.
  int32_t AppendRecord(uint8_t* record);
  // Bulk appends: between BeginAppendBatch and EndAppendBatch, AddToAppendBatch gathers
  // records (autoincrement values and lock stamp filled in at once) and writes them in runs of
  // up to kAppendBatchBytes, each run in one write with the record count stored once, under
  // the header lock and the locks of the run's record numbers in shared use. A gathered record
  // is in the file only once its run is written: FlushAppendBatch (and a full run, and
  // EndAppendBatch) writes it; a run that fails is not in the file at all, and
  // AppendBatchWritten tells how many records of the batch are. Listeners (indexes) hear of a
  // run's records together before it is written, when they all take runs; otherwise every
  // record is appended at once.
  static constexpr size_t kAppendBatchBytes = 64 * 1024;
  void BeginAppendBatch();
  void AddToAppendBatch(uint8_t* record);
  void FlushAppendBatch();
  // Flushes, then leaves batch mode (also when the flush fails).
  void EndAppendBatch();
  int64_t AppendBatchWritten() const { return batchWritten_; }
  // Locks record recNo without waiting ("Record locked." when another holds it), reads its
  // current image into record, keeps a copy as PreviousRecord and stamps the lock field.
  void LockRecordForEdit(int32_t recNo, uint8_t* record);
  // Writes the record locked by LockRecordForEdit and releases its lock. On a failure the
  // record stays locked and as it was in the file; UnlockPage(recNo) gives it up.
  void PostRecordUpdate(int32_t recNo, const uint8_t* record);
  // The record (deletion flag already set) is about to be posted as deleted.
  void NotifyRecordDeleted(int32_t recNo, const uint8_t* record);
  // Puts the next autoincrement values into the record (dBase 7), taken under the header lock
  // from the counters stored in the file.
  void AssignAutoIncValues(uint8_t* record);
  // Writes a lock stamp (change counter, time, date, machine name) into the _DBASELOCK field.
  void StampLockField(uint8_t* record) const;
  // Listeners (the index layer) hear of every record change; not owned.
  void AddRecordChangeListener(TRecordChangeListener* listener);
  void RemoveRecordChangeListener(TRecordChangeListener* listener);
  // ---- pack and zap (table_pack.cpp); both need the table open exclusively and writable
  // ("Exclusive access is required for this operation." otherwise) and change nothing when
  // they fail. The participant (the index layer) writes its index files anew for the result.
  // Pack removes every record flagged deleted, the others keeping their order and numbered
  // from 1; with compactMemo the memo file keeps only the memos of those records, which get
  // new block numbers.
  // Raises the error a pack or zap of this table would meet before it wrote anything.
  void CheckPackable() const;
  void Pack(bool compactMemo, TPackParticipant* participant,
            const TPackProgress& progress = nullptr);
  // Removes every record and empties the memo file.
  void Zap(TPackParticipant* participant);
  // True when opening the table finished a pack that had been stopped while it replaced the
  // table's files.
  bool FinishedInterruptedPack() const { return finishedInterruptedPack_; }
  // The table and memo files were replaced under their names: reads the new ones.
  void ReopenAfterPack();

  // True when the table's production index is linked and present but no index layer keeps it
  // (or the one attached cannot): updates are refused, with the reason given when one is.
  bool IndexesNotMaintained() const { return indexesNotMaintained_; }
  // The index layer, once it has opened the production index and can keep every tag, clears
  // the flag; it sets it again with a reason when a tag cannot be kept.
  void SetIndexesNotMaintained(bool value, const std::string& reason = std::string()) {
    indexesNotMaintained_ = value;
    notMaintainedReason_ = reason;
  }

 private:
  void OpenTableFile();
  void LoadFieldDefs();
  // Raises "Invalid DBF file." naming this file and the reason.
  [[noreturn]] void RefuseTable(const std::string& reason) const;
  void DeriveCodePage();
  int CompanionCodePage() const;
  void ApplyMemoFlag();
  void StoreSharedHeader();
  // Exclusive use: the header, with the record count, waits in memory for the next flush. The
  // file's header says so (byte 24) before the first count it has not stored.
  void KeepCountInMemory();
  // A header found with that mark: an open that may write stores the count the file holds.
  void StoreUnstoredCount();
  void WriteEndOfFileMark();
  // Record updates.
  int64_t LockFreeRecord(TPageLock& lock);
  void WriteAppendedRecord(int64_t recNo, const uint8_t* record);
  // Appends a record at the number locked for it: its keys announced to the listeners
  // (undone when the write fails), the lock stamp set when `stamp`, the record written.
  void WriteAnnouncedRecord(int64_t recNo, uint8_t* record, bool stamp);
  // Takes back what the first `announced` listeners were told of an append that failed; when
  // one cannot, raises that the indexes no longer match.
  void RollBackAnnounced(size_t announced,
                         const std::function<void(TRecordChangeListener&)>& rollBack);
  // Whether every listener takes the records of a bulk append's run together.
  bool ListenersTakeRuns() const;
  void WriteAppendedRun(int64_t firstRecNo, int64_t count, uint8_t* records);
  void StampUpdateDate();
  void StoreUpdateDate();
  void BuildBlankRecord();
  // What the field codecs need of this table; refreshed whenever it changes.
  FieldCodecContext CodecContext() const;
  void RefreshCodec() { codec_ = CodecContext(); }
  bool DecodeFieldValue(const TDbfFieldDef& def, platform::TFieldType type, const uint8_t* record,
                        void* dest) const;

  void OpenMemoFile(bool create, int blockSize);

  TDbfFieldDefs fieldDefs_;
  std::unique_ptr<TMemoFile> memoFile_;
  platform::TStream* memoStream_ = nullptr;
  std::unique_ptr<platform::TMemoryStream> ownMemoStream_;
  TableVersion version_ = tvDBase4;
  std::vector<uint8_t> previousRecord_;
  std::vector<uint8_t> blankRecord_;
  int32_t lockUserLength_ = 0;
  int fileCodePage_ = 0;
  int activeCodePage_ = 0;
  int defaultReadCodePage_ = 0;
  uint32_t fileLocale_ = 0;
  uint8_t fileLanguageId_ = 0;
  bool mustClose_ = false;
  // The unstored-count mark is in the file, and no header write has cleared it since.
  bool countMarkOnDisk_ = false;
  std::string mustCloseReason_;
  std::string missingProductionIndex_;
  TDbfFieldDef* lockField_ = nullptr;
  TDbfFieldDef* nullFlagsField_ = nullptr;
  bool hasAutoInc_ = false;
  bool dateTimeAsText_ = false;
  TDateTimeHandling dateTimeHandling_ = dtBDETimeStamp;
  IndexMissingHandler onIndexMissing_;
  TDbfLocaleErrorEvent onLocaleError_;
  std::vector<TRecordChangeListener*> listeners_;
  bool indexesNotMaintained_ = false;
  bool finishedInterruptedPack_ = false;
  std::string notMaintainedReason_;
  // The record followed by the end mark, written in one piece by appends at the end.
  std::vector<uint8_t> appendBuffer_;
  // The gathered records of a bulk append, with room for the end mark after the last.
  std::vector<uint8_t> batchBuffer_;
  int64_t batchCapacity_ = 0;
  int64_t batchPending_ = 0;
  int64_t batchWritten_ = 0;
  bool batchActive_ = false;
  FieldCodecContext codec_;
};

}  // namespace dbf
