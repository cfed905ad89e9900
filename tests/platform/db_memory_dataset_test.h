// A small in-memory dataset for the framework's tests: an array of records behind the
// TDataSet hooks, with a trace of every hook and event so tests can check their order.
//
// Record buffer: [0..3] record id (the bookmark, 4 bytes), [4..7] bookmark flag, then the
// record image (per field one presence byte and the field's native data), then the framework's
// calculated-field area (per calculated field one flag byte and the value).
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/os/streams.h"

namespace dbtest {

using namespace platform;

// The size counts only for string columns: NativeSize and the field definitions use it for nothing
// else.
struct ColumnSpec {
  std::string name;
  TFieldType type;
  int size = 0;
};

class MemoryDataSet : public TDataSet {
 public:
  // Each column takes one presence byte and then its native data. For Id integer, Name string(10)
  // and Score float the offsets are 0, 5 and 17 and the record size is 26.
  explicit MemoryDataSet(std::vector<ColumnSpec> columns) : columns_(std::move(columns)) {
    SetName("Mem1");
    // A bookmark is the 4-byte record id held at the start of each buffer.
    SetBookmarkSize(4);
    int offset = 0;
    for (const ColumnSpec& column : columns_) {
      offsets_.push_back(offset);
      offset += 1 + NativeSize(column);
    }
    recordSize_ = offset;
  }
  // Closing here runs while this class's hooks are still in place, so InternalClose and
  // FreeRecordBuffer are the ones called.
  ~MemoryDataSet() override { Close(); }

  // --- Test controls ---
  std::vector<std::string> trace;
  // When set, InternalOpen returns before opening the cursor, so the dataset does not become open.
  bool refuseOpen = false;
  // Reported through GetCanModify.
  bool readOnly = false;
  bool translateCase = false;
  // When set, InternalOpen throws "cannot open" before doing anything.
  bool failOpen = false;
  // InternalPost raises "busy" this many times before it works.
  int failPosts = 0;
  // Counts buffers allocated and not yet freed; maxLiveBuffers keeps the highest count seen, so
  // tests can check that no buffers are leaked.
  int liveBuffers = 0;
  int maxLiveBuffers = 0;
  // The master data source this dataset reports (for link-cycle checks).
  TDataSource* masterSource = nullptr;
  // Answers whatever master source the test has set, or nullptr by default.
  TDataSource* GetDataSource() const override { return masterSource; }
  // Keeps records for which it answers true (when Filtered is on), like a filter expression.
  std::function<bool(MemoryDataSet&)> filterExpression;

  void Log(const std::string& entry) { trace.push_back(entry); }
  void ClearTrace() { trace.clear(); }

  // Appends a record straight into the store (no events); values by column, Null = empty.
  void AddRow(const std::vector<TVariant>& values) {
    // Each row gets a fresh id from nextId_, which only counts up. Values past the last column are
    // ignored, and missing ones leave their columns empty.
    Row row;
    row.id = nextId_++;
    row.image.assign(size_t(recordSize_), 0);
    for (size_t i = 0; i < values.size() && i < columns_.size(); ++i) {
      StoreValue(row.image.data() + offsets_[i], columns_[i], values[i]);
    }
    rows_.push_back(std::move(row));
  }
  int RowCount() const { return int(rows_.size()); }
  int IdOfRow(int index) const { return rows_[size_t(index)].id; }
  // Reads column `column` of row `index` as a variant, as stored.
  TVariant StoredValue(int index, int column) const {
    // The first byte of a column is its presence flag; zero means empty.
    const uint8_t* field = rows_[size_t(index)].image.data() + offsets_[size_t(column)];
    if (field[0] == 0) return TVariant::Null();
    const ColumnSpec& layout = columns_[size_t(column)];
    // Only string, integer and float columns are decoded; any other type reads as null here.
    switch (layout.type) {
      case ftString:
        // The text ends at the first zero byte; the zero-filled image and the size limit in
        // StoreValue provide it.
        return TVariant(std::string(reinterpret_cast<const char*>(field + 1)));
      case ftInteger:
        return TVariant(Load<int32_t>(field + 1));
      case ftFloat:
        return TVariant(Load<double>(field + 1));
      default:
        return TVariant::Null();
    }
  }
  // The native bytes column `column` of row `index` holds (empty when the value is empty).
  std::vector<uint8_t> StoredBytes(int index, int column) const {
    const uint8_t* field = rows_[size_t(index)].image.data() + offsets_[size_t(column)];
    if (field[0] == 0) return {};
    // Copies the full native size, padding included, without the presence byte.
    return std::vector<uint8_t>(field + 1, field + 1 + NativeSize(columns_[size_t(column)]));
  }
  const std::string* StoredBlob(int index, int column) const {
    // Blobs are keyed by row id and column, so nullptr means nothing has been committed for that
    // row and column.
    auto it = blobs_.find({rows_[size_t(index)].id, column});
    return it == blobs_.end() ? nullptr : &it->second;
  }
  int Cursor() const { return cursor_; }
  // Moves the cursor behind the framework's back (as a lookup scan would).
  void SetCursor(int position) { cursor_ = position; }
  // Make these framework services reachable from tests.
  using TDataSet::ActiveBuffer;
  using TDataSet::CalcBuffer;
  using TDataSet::GetCalcFields;
  using TDataSet::RestoreState;
  using TDataSet::SetState;
  using TDataSet::SetTempState;

  // Requires browse mode and does nothing for the current number. The value becomes the 1-based
  // cursor position, and Resync(0) refills the buffers from there between the scroll events.
  void SetRecNo(int value) override {
    CheckBrowseMode();
    if (value == RecNo()) return;
    DoBeforeScroll();
    cursor_ = value;
    CursorPosChanged();
    Resync(0);
    DoAfterScroll();
  }

  // Empty bookmarks sort after any real one and equal each other. Real ones compare by record id,
  // which follows creation order, not position: a record inserted in the middle has a higher id
  // than the ones after it.
  int CompareBookmarks(const TBookmark& first, const TBookmark& second) override {
    if (first.empty() || second.empty()) {
      if (first.empty() && second.empty()) return 0;
      return first.empty() ? 1 : -1;
    }
    const int a = Load<int32_t>(first.data());
    const int b = Load<int32_t>(second.data());
    return a < b ? -1 : (a > b ? 1 : 0);
  }

  bool BookmarkValid(const TBookmark& bookmark) override {
    // A bookmark of a deleted record is no longer valid, because its id is no longer in the store.
    return bookmark.size() == 4 && IndexOfId(Load<int32_t>(bookmark.data())) >= 0;
  }

  // Returns false when the value is empty or there is no record; a null buffer only asks whether a
  // value is present.
  bool GetFieldData(TField* field, void* buffer) override {
    const uint8_t* record = CurrentRecordBuffer();
    if (record == nullptr) return false;
    if (field->FieldNo() > 0) {
      const size_t column = size_t(field->FieldNo() - 1);
      // Data fields (FieldNo above 0) live in the record image after the 8-byte header.
      const uint8_t* data = record + kHeader + offsets_[column];
      if (data[0] == 0) return false;
      if (buffer != nullptr) std::memcpy(buffer, data + 1, size_t(NativeSize(columns_[column])));
      return true;
    }
    // Calculated fields live after the record image, at the offset the framework gave each field,
    // with one flag byte before the value.
    const uint8_t* calc = record + kHeader + recordSize_ + field->Offset();
    if (calc[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, calc + 1, size_t(field->DataSize()));
    return true;
  }

  void SetFieldData(TField* field, const void* buffer) override {
    if (field->FieldNo() > 0) {
      const size_t column = size_t(field->FieldNo() - 1);
      // Writes go to ActiveBuffer for data fields and to CalcBuffer for calculated ones.
      uint8_t* data = ActiveBuffer() + kHeader + offsets_[column];
      const size_t size = size_t(NativeSize(columns_[column]));
      // Zeroing the presence byte and all data bytes first makes a null buffer clear the value and
      // leaves no old bytes behind a shorter string.
      std::memset(data, 0, size + 1);
      if (buffer != nullptr) {
        data[0] = 1;
        std::memcpy(data + 1, buffer, size);
      }
    } else {
      uint8_t* calc = CalcBuffer() + kHeader + recordSize_ + field->Offset();
      std::memset(calc, 0, size_t(field->DataSize()) + 1);
      if (buffer != nullptr) {
        calc[0] = 1;
        std::memcpy(calc + 1, buffer, size_t(field->DataSize()));
      }
    }
    TDataSet::SetFieldData(field, buffer);
  }

  // Without translateCase the framework's own translation is used.
  int Translate(const char* src, char* dst, bool toOem) override {
    if (!translateCase) return TDataSet::Translate(src, dst, toOem);
    // To the table: upper case; from the table: lower case.
    const size_t length = std::strlen(src);
    // The loop runs to length inclusive so the terminator is copied too; the returned length
    // leaves it out.
    for (size_t i = 0; i <= length; ++i) {
      const char c = src[i];
      dst[i] = toOem ? char(std::toupper(static_cast<unsigned char>(c)))
                     : char(std::tolower(static_cast<unsigned char>(c)));
    }
    return int(length);
  }

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

  // Blob contents written in the current edit, keyed by column; committed at post.
  std::map<int, std::string> pendingBlobs;

 protected:
  // The header is the 4-byte id and the 4-byte bookmark flag.
  static constexpr int kHeader = 8;

  TRecordBuffer AllocRecordBuffer() override {
    ++liveBuffers;
    maxLiveBuffers = std::max(maxLiveBuffers, liveBuffers);
    // Each buffer holds the header, the record image and the framework's calculated-field area, in
    // that order.
    return NewRecordBuffer(size_t(kHeader + recordSize_ + CalcFieldsSize()));
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    --liveBuffers;
    DisposeRecordBuffer(buffer);
  }
  int GetRecordSize() const override { return recordSize_; }

  // cursor_ is 1-based: 0 sits before the first row and RowCount()+1 after the last. For next and
  // prior the loop moves on past rows the filter rejects; for current a rejected row is an error.
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    Log(std::string("GetRecord:") + (mode == gmNext    ? "next"
                                     : mode == gmPrior ? "prior"
                                                       : "current"));
    for (;;) {
      if (mode == gmNext) {
        if (cursor_ >= RowCount()) {
          // Parks the cursor after the last row, so a later prior fetch returns the last row.
          cursor_ = RowCount() + 1;
          return grEOF;
        }
        ++cursor_;
      } else if (mode == gmPrior) {
        if (cursor_ <= 1) {
          // Parks the cursor before the first row, so a later next fetch returns row 1.
          cursor_ = 0;
          return grBOF;
        }
        --cursor_;
      } else if (cursor_ < 1 || cursor_ > RowCount()) {
        return grError;
      }
      const Row& row = rows_[size_t(cursor_ - 1)];
      Store<int32_t>(buffer, row.id);
      Store<int32_t>(buffer + 4, bfCurrent);
      std::memcpy(buffer + kHeader, row.image.data(), row.image.size());
      // Calculated fields are filled before filtering, so a filter can test them.
      GetCalcFields(buffer);
      bool accept = true;
      if (Filtered()) {
        // In dsFilter state GetFieldData reads from filterBuffer_, so field reads inside the
        // filter see the candidate row rather than the active record. The state is restored even
        // if the filter throws.
        filterBuffer_ = buffer;
        const TDataSetState old = SetTempState(dsFilter);
        try {
          if (filterExpression) accept = filterExpression(*this);
          if (accept && OnFilterRecord) OnFilterRecord(*this, accept);
        } catch (...) {
          RestoreState(old);
          throw;
        }
        RestoreState(old);
      }
      if (accept) return grOK;
      if (mode == gmCurrent) return grError;
    }
  }

  void InternalOpen() override {
    Log("InternalOpen");
    if (failOpen) throw EDatabaseError("cannot open");
    if (refuseOpen) return;
    // Definitions are rebuilt first, default fields are created only when no persistent ones
    // exist, and binding comes last so that persistent fields are checked against the fresh
    // definitions.
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    cursorOpen_ = true;
    cursor_ = 0;
  }
  void InternalClose() override {
    Log("InternalClose");
    // Fields are unbound before default fields are destroyed; persistent fields survive the close.
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    cursorOpen_ = false;
  }
  bool IsCursorOpen() const override { return cursorOpen_; }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const ColumnSpec& column : columns_) {
      // Only string columns pass their size; every other type gets 0.
      FieldDefs().Add(column.name, column.type, column.type == ftString ? column.size : 0);
    }
  }
  // Moves to the position before the first row, so the next forward fetch returns row 1;
  // InternalLast moves after the last row for the same reason.
  void InternalFirst() override { cursor_ = 0; }
  void InternalLast() override { cursor_ = RowCount() + 1; }
  void InternalSetToRecord(TRecordBuffer buffer) override {
    // An inserted buffer's id names the row it was opened before, not a stored row of its own, so
    // the cursor is not moved for it.
    if (GetBookmarkFlag(buffer) == bfInserted) return;
    const int index = IndexOfId(Load<int32_t>(buffer));
    if (index >= 0) cursor_ = index + 1;
  }
  void InternalGotoBookmark(const uint8_t* bookmark) override {
    const int index = IndexOfId(Load<int32_t>(bookmark));
    // An id that is not in the store sends the cursor to the position before the first row.
    cursor_ = index >= 0 ? index + 1 : 0;
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
    return TBookmarkFlag(Load<int32_t>(buffer + 4));
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override {
    Store<int32_t>(buffer + 4, int32_t(value));
  }
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) const override {
    std::memcpy(data, buffer, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override {
    std::memcpy(buffer, data, 4);
  }
  // Zeroes the header and the record image but not the calculated area: the id becomes 0 and every
  // field is empty.
  void InternalInitRecord(TRecordBuffer buffer) override {
    Log("InternalInitRecord");
    std::memset(buffer, 0, size_t(kHeader + recordSize_));
  }
  void ClearCalcFields(TRecordBuffer buffer) override {
    std::memset(buffer + kHeader + recordSize_, 0, size_t(CalcFieldsSize()));
  }
  void InternalEdit() override {
    Log("InternalEdit");
    // The id rather than the position is kept, so the post still finds the row if the cursor has
    // moved; -1 when the cursor is on neither row.
    editId_ = cursor_ >= 1 && cursor_ <= RowCount() ? rows_[size_t(cursor_ - 1)].id : -1;
    // Edit, insert and cancel each drop blob contents written in an earlier, unposted edit.
    pendingBlobs.clear();
  }
  void InternalInsert() override {
    Log("InternalInsert");
    pendingBlobs.clear();
  }
  void InternalCancel() override {
    Log("InternalCancel");
    pendingBlobs.clear();
    editId_ = -1;
  }
  void InternalPost() override {
    Log("InternalPost");
    // Each refused post uses up one of failPosts, and InternalPost only stores the record once the
    // count has reached zero.
    if (failPosts > 0) {
      --failPosts;
      throw EDatabaseError("busy");
    }
    TRecordBuffer buffer = ActiveBuffer();
    if (State() == dsEdit) {
      const int index = IndexOfId(editId_);
      if (index < 0) throw EDatabaseError("edited record vanished");
      // An edit replaces the image of the remembered row and commits its blobs under that row's
      // id.
      rows_[size_t(index)].image.assign(buffer + kHeader, buffer + kHeader + recordSize_);
      CommitBlobs(editId_);
      editId_ = -1;
      return;
    }
    // Anything other than an edit is added as a new row: inserted before its neighbour when
    // flagged bfInserted, otherwise appended.
    AddRecordFrom(buffer, GetBookmarkFlag(buffer) != bfInserted);
  }
  void InternalAddRecord(TRecordBuffer buffer, bool append) override {
    Log(std::string("InternalAddRecord:") + (append ? "append" : "insert"));
    // An explicit append always goes to the end, whatever the buffer's flag says.
    AddRecordFrom(buffer, append || GetBookmarkFlag(buffer) != bfInserted);
  }
  void InternalDelete() override {
    Log("InternalDelete");
    // Only a cursor on a real row can delete; the cursor then names the row that followed.
    if (cursor_ < 1 || cursor_ > RowCount()) throw EDatabaseError("no record to delete");
    rows_.erase(rows_.begin() + (cursor_ - 1));
  }
  void InternalRefresh() override { Log("InternalRefresh"); }
  int GetRecNo() const override {
    // In calculation state the calculation buffer holds the record being worked on, so its id is
    // used.
    const uint8_t* buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (buffer == nullptr || IsEmpty()) return 0;
    const int index = IndexOfId(Load<int32_t>(buffer));
    // Ids start at 1, so a freshly initialised buffer with id 0 gives record number 0.
    return index < 0 ? 0 : index + 1;
  }
  int GetRecordCount() const override { return RowCount(); }
  bool GetCanModify() const override { return !readOnly; }

 private:
  // The image holds recordSize_ bytes: the columns' presence bytes and native data, without the
  // header.
  struct Row {
    int id = 0;
    std::vector<uint8_t> image;
  };

  // memcpy reads and writes values at any alignment, in the host's byte order.
  template <typename T>
  static T Load(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  template <typename T>
  static void Store(uint8_t* bytes, T value) {
    std::memcpy(bytes, &value, sizeof value);
  }

  // Strings take their size plus a terminator; blobs and memos take no bytes in the image because
  // their contents sit in blobs_. Every other type, such as float, currency, dates, times and
  // largeint, takes 8 bytes.
  static int NativeSize(const ColumnSpec& column) {
    switch (column.type) {
      case ftString:
        return column.size + 1;
      case ftSmallint:
      case ftWord:
      case ftBoolean:
        return 2;
      case ftInteger:
      case ftAutoInc:
        return 4;
      case ftBlob:
      case ftMemo:
        return 0;
      default:
        return 8;
    }
  }

  static void StoreValue(uint8_t* field, const ColumnSpec& column, const TVariant& value) {
    // An unset variant leaves the presence byte at zero, so the column stays empty.
    if (value.IsClear()) return;
    field[0] = 1;
    switch (column.type) {
      case ftString: {
        // Text longer than the column is cut off; the terminator comes from the zero-filled image.
        const std::string text = value.AsString().substr(0, size_t(column.size));
        std::memcpy(field + 1, text.data(), text.size());
        break;
      }
      case ftSmallint:
        Store<int16_t>(field + 1, int16_t(value.AsInteger()));
        break;
      case ftWord:
        Store<uint16_t>(field + 1, uint16_t(value.AsInteger()));
        break;
      case ftBoolean:
        // True is stored as -1 and false as 0, in 16 bits.
        Store<int16_t>(field + 1, value.AsBoolean() ? -1 : 0);
        break;
      case ftInteger:
      case ftAutoInc:
        Store<int32_t>(field + 1, value.AsInteger());
        break;
      case ftLargeint:
        Store<int64_t>(field + 1, value.AsInt64());
        break;
      case ftBlob:
      case ftMemo:
        break;
      default:
        // Every 8-byte type apart from largeint is stored as a double.
        Store<double>(field + 1, value.AsFloat());
        break;
    }
  }

  // A linear search; -1 when no row has the id.
  int IndexOfId(int id) const {
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].id == id) return int(i);
    }
    return -1;
  }

  // Calculation and filter states read from their own buffers; otherwise an empty dataset yields
  // no record.
  const uint8_t* CurrentRecordBuffer() const {
    if (State() == dsCalcFields) return CalcBuffer();
    if (State() == dsFilter) return filterBuffer_;
    if (IsEmpty()) return nullptr;
    return ActiveBuffer();
  }

  void AddRecordFrom(TRecordBuffer buffer, bool append) {
    Row row;
    // The new row always gets a fresh id, whatever id the buffer holds.
    row.id = nextId_++;
    row.image.assign(buffer + kHeader, buffer + kHeader + recordSize_);
    int position = RowCount();
    if (!append) {
      // An inserted buffer names the record it was opened before.
      const int before = IndexOfId(Load<int32_t>(buffer));
      if (before >= 0) position = before;
    }
    rows_.insert(rows_.begin() + position, std::move(row));
    // Blobs written in this edit are filed under the new row's id, and the cursor is placed on the
    // new row.
    CommitBlobs(rows_[size_t(position)].id);
    cursor_ = position + 1;
  }

  void CommitBlobs(int id) {
    // Later writes to a column replace older contents for the same row and column.
    for (const auto& [column, contents] : pendingBlobs) blobs_[{id, column}] = contents;
    pendingBlobs.clear();
  }

  // The blob stream needs kHeader and offsets_ to set the presence byte.
  friend class MemoryBlobStream;
  std::vector<ColumnSpec> columns_;
  std::vector<int> offsets_;
  int recordSize_ = 0;
  std::vector<Row> rows_;
  // Keyed by row id and 0-based column, so contents stay with their row when rows shift.
  std::map<std::pair<int, int>, std::string> blobs_;
  int nextId_ = 1;
  // 1-based position; 0 and RowCount()+1 are the positions before the first and after the last
  // row.
  int cursor_ = 0;
  bool cursorOpen_ = false;
  // Id of the row being edited, or -1 when no edit is in progress.
  int editId_ = -1;
  // The candidate record while a filter runs; GetFieldData reads it only in dsFilter state.
  TRecordBuffer filterBuffer_ = nullptr;
};

// Holds a copy of a blob; a writable one hands its contents to the dataset when freed.
class MemoryBlobStream : public TMemoryStream {
 public:
  MemoryBlobStream(MemoryDataSet& dataSet, TField& field, bool writable)
      : dataSet_(dataSet), field_(field), writable_(writable) {}
  // A read-only stream discards its copy. A writable one hands its bytes to pendingBlobs, where
  // they wait for the post, and writes into the active buffer, so it must be freed while the
  // dataset is still editing.
  ~MemoryBlobStream() override {
    if (!writable_) return;
    const int column = field_.FieldNo() - 1;
    dataSet_.pendingBlobs[column].assign(Bytes().begin(), Bytes().end());
    // Mark the field present in the active buffer and tell the framework it changed.
    uint8_t present = Size() > 0 ? 1 : 0;
    dataSet_.ActiveBuffer()[MemoryDataSet::kHeader + dataSet_.offsets_[size_t(column)]] = present;
    dataSet_.DataEvent(deFieldChange, &field_);
  }

 private:
  MemoryDataSet& dataSet_;
  TField& field_;
  bool writable_;
};

inline std::unique_ptr<TStream> MemoryDataSet::CreateBlobStream(TField* field,
                                                                TBlobStreamMode mode) {
  // Only reading is allowed outside edit and insert.
  if (mode != bmRead && State() != dsEdit && State() != dsInsert) {
    DatabaseError(SNotEditing, Name());
  }
  auto stream = std::make_unique<MemoryBlobStream>(*this, *field, mode != bmRead);
  // A write stream starts empty, so it replaces the old contents.
  if (mode == bmWrite) return stream;
  const int column = field->FieldNo() - 1;
  std::string contents;
  // Contents written earlier in the same edit take precedence over the committed blob of the
  // current row.
  if (auto pending = pendingBlobs.find(column); pending != pendingBlobs.end()) {
    contents = pending->second;
  } else if (!IsEmpty() && ActiveBuffer() != nullptr) {
    const int id = Load<int32_t>(ActiveBuffer());
    if (auto stored = blobs_.find({id, column}); stored != blobs_.end()) contents = stored->second;
  }
  if (!contents.empty()) stream->WriteBuffer(contents.data(), int64_t(contents.size()));
  // The stream is rewound so the reader starts at the first byte.
  stream->SetPosition(0);
  return stream;
}

// Attaches every Before/After event (and the calculation and new-record events) to the
// dataset's trace.
inline void TraceEvents(MemoryDataSet& ds) {
  // Each handler logs the event's name; the names are string literals, so keeping the pointers is
  // sound.
  auto add = [&ds](TDataSet::TDataSetNotifyEvent& event, const char* name) {
    event = [&ds, name](TDataSet&) { ds.Log(name); };
  };
  add(ds.BeforeOpen, "BeforeOpen");
  add(ds.AfterOpen, "AfterOpen");
  add(ds.BeforeClose, "BeforeClose");
  add(ds.AfterClose, "AfterClose");
  add(ds.BeforeInsert, "BeforeInsert");
  add(ds.AfterInsert, "AfterInsert");
  add(ds.BeforeEdit, "BeforeEdit");
  add(ds.AfterEdit, "AfterEdit");
  add(ds.BeforePost, "BeforePost");
  add(ds.AfterPost, "AfterPost");
  add(ds.BeforeCancel, "BeforeCancel");
  add(ds.AfterCancel, "AfterCancel");
  add(ds.BeforeDelete, "BeforeDelete");
  add(ds.AfterDelete, "AfterDelete");
  add(ds.BeforeScroll, "BeforeScroll");
  add(ds.AfterScroll, "AfterScroll");
  add(ds.BeforeRefresh, "BeforeRefresh");
  add(ds.AfterRefresh, "AfterRefresh");
  add(ds.OnNewRecord, "OnNewRecord");
}

// The trace without the GetRecord entries, for checking the order of events and editing hooks.
inline std::vector<std::string> WithoutFetches(const std::vector<std::string>& trace) {
  std::vector<std::string> out;
  for (const std::string& entry : trace) {
    // rfind starting at position 0 tests only for the prefix, so every fetch entry is dropped.
    if (entry.rfind("GetRecord:", 0) != 0) out.push_back(entry);
  }
  return out;
}

// A people table: Id integer, Name string(10), Score float; rows with ids 1..count.
inline std::unique_ptr<MemoryDataSet> MakePeople(int count) {
  // For a count of 3 the rows are (1, "P1", 1.5), (2, "P2", 3.0) and (3, "P3", 4.5).
  auto ds = std::make_unique<MemoryDataSet>(
      std::vector<ColumnSpec>{{"Id", ftInteger, 0}, {"Name", ftString, 10}, {"Score", ftFloat, 0}});
  for (int i = 1; i <= count; ++i) {
    ds->AddRow({TVariant(i), TVariant("P" + std::to_string(i)), TVariant(i * 1.5)});
  }
  return ds;
}

}  // namespace dbtest
