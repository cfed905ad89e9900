// A dataset of text columns for the widget and window tests: either rows kept in memory
// (editable) or a generated table of any size whose rows are computed on demand (read-only),
// so a grid can be tried on a million records. It counts the records it fetches.
//
// Record buffer: [0..3] row id (the bookmark), [4..7] bookmark flag, then per column one
// presence byte and size + 1 bytes of NUL-terminated text.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/table_dataset.h"
#include "platform/db/db.h"

namespace apptest {

using namespace platform;

// Each column takes size + 2 bytes of the record buffer: a presence byte, size bytes of text and a
// NUL.
struct TextColumn {
  std::string name;
  int size = 10;
};

// cursor_ is a 1-based row number; 0 stands before the first row and RowCount() + 1 after the
// last, the positions GetRecord steps from.
class TextDataSet : public TDataSet {
 public:
  // Offsets count from the end of the 8-byte header; with columns of sizes 10 and 5 they are 0 and
  // 12, and recordSize_ ends at 19.
  explicit TextDataSet(std::vector<TextColumn> columns) : columns_(std::move(columns)) {
    SetName("Text1");
    SetBookmarkSize(4);
    for (const TextColumn& column : columns_) {
      offsets_.push_back(recordSize_);
      recordSize_ += 2 + column.size;
    }
  }
  // Closed here while this class's overrides still run; during the base destructor, virtual calls
  // reach only the base versions.
  ~TextDataSet() override { Close(); }

  // Records fetched through GetRecord since the last reset.
  int fetches = 0;
  bool readOnly = false;

  // Values are padded with empty strings or cut to the column count; each row gets the next id,
  // and ids are never reused.
  void AddRow(const std::vector<std::string>& values) {
    rows_.push_back({nextId_++, values});
    rows_.back().values.resize(columns_.size());
  }
  // Makes the table count rows long, with cell texts from generator(row, column) (row 0-based).
  void Generate(int count, std::function<std::string(int, int)> generator) {
    // Stored rows are dropped; from now on RowCount, Cell and the ids come from the generator, and
    // GetCanModify answers false.
    rows_.clear();
    generatedCount_ = count;
    generator_ = std::move(generator);
  }
  int RowCount() const { return generator_ ? generatedCount_ : int(rows_.size()); }
  std::string Cell(int row, int column) const {
    if (generator_) return generator_(row, column);
    return rows_[size_t(row)].values[size_t(column)];
  }

  // Asking for the current number or one outside 1..RowCount() does nothing; otherwise the cursor
  // moves and the buffers are refilled around it, centred.
  void SetRecNo(int value) override {
    CheckBrowseMode();
    if (value == RecNo() || value < 1 || value > RowCount()) return;
    DoBeforeScroll();
    cursor_ = value;
    CursorPosChanged();
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }

  // False when the dataset is empty, the field has no field number or its presence byte is 0; a
  // null buffer only asks whether there is a value. The copy is size + 1 bytes, the NUL included.
  bool GetFieldData(TField* field, void* buffer) override {
    const uint8_t* record = IsEmpty() ? nullptr : ActiveBuffer();
    if (record == nullptr || field->FieldNo() < 1) return false;
    const size_t column = size_t(field->FieldNo() - 1);
    const uint8_t* data = record + kHeader + offsets_[column];
    if (data[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, data + 1, size_t(columns_[column].size + 1));
    return true;
  }

  // A null buffer leaves the field zeroed, which reads back as no value; otherwise buffer must
  // hold size + 1 bytes.
  void SetFieldData(TField* field, const void* buffer) override {
    const size_t column = size_t(field->FieldNo() - 1);
    uint8_t* data = ActiveBuffer() + kHeader + offsets_[column];
    std::memset(data, 0, size_t(columns_[column].size + 2));
    if (buffer != nullptr) {
      data[0] = 1;
      std::memcpy(data + 1, buffer, size_t(columns_[column].size + 1));
    }
    TDataSet::SetFieldData(field, buffer);
  }

 protected:
  static constexpr int kHeader = 8;

  // Header, the columns and room for calculated fields after them.
  TRecordBuffer AllocRecordBuffer() override {
    return NewRecordBuffer(size_t(kHeader + recordSize_ + CalcFieldsSize()));
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override { DisposeRecordBuffer(buffer); }
  int GetRecordSize() const override { return recordSize_; }

  // Stepping past an end parks the cursor just beyond it, so the opposite step lands on the end
  // row: with 3 rows and the cursor at 3, gmNext gives grEOF with the cursor at 4, and then
  // gmPrior gives row 3. gmCurrent fails outside 1..RowCount().
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    if (mode == gmNext) {
      if (cursor_ >= RowCount()) {
        cursor_ = RowCount() + 1;
        return grEOF;
      }
      ++cursor_;
    } else if (mode == gmPrior) {
      if (cursor_ <= 1) {
        cursor_ = 0;
        return grBOF;
      }
      --cursor_;
    } else if (cursor_ < 1 || cursor_ > RowCount()) {
      return grError;
    }
    // Only records actually filled are counted, not EOF, BOF or error answers.
    ++fetches;
    const int row = cursor_ - 1;
    Store(buffer, IdOfRow(row));
    Store(buffer + 4, int32_t(bfCurrent));
    std::memset(buffer + kHeader, 0, size_t(recordSize_));
    for (size_t c = 0; c < columns_.size(); ++c) {
      // Text longer than the column is cut; the memset above leaves the NUL after it.
      const std::string text = Cell(row, int(c)).substr(0, size_t(columns_[c].size));
      uint8_t* data = buffer + kHeader + offsets_[c];
      data[0] = 1;
      std::memcpy(data + 1, text.data(), text.size());
    }
    return grOK;
  }

  void InternalOpen() override {
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    open_ = true;
    cursor_ = 0;
  }
  void InternalClose() override {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const TextColumn& column : columns_) FieldDefs().Add(column.name, ftString, column.size);
  }
  // First and Last leave the cursor off the ends, so the next gmNext or gmPrior lands on the first
  // or last row.
  void InternalFirst() override { cursor_ = 0; }
  void InternalLast() override { cursor_ = RowCount() + 1; }
  // An inserted buffer names no stored row, so the cursor stays where it is.
  void InternalSetToRecord(TRecordBuffer buffer) override {
    if (GetBookmarkFlag(buffer) == bfInserted) return;
    const int row = RowOfId(Load(buffer));
    if (row >= 0) cursor_ = row + 1;
  }
  // An unknown bookmark leaves the cursor before the first row.
  void InternalGotoBookmark(const uint8_t* bookmark) override {
    const int row = RowOfId(Load(bookmark));
    cursor_ = row >= 0 ? row + 1 : 0;
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
    return TBookmarkFlag(Load(buffer + 4));
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override {
    Store(buffer + 4, int32_t(value));
  }
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) const override {
    std::memcpy(data, buffer, 4);
  }
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override {
    std::memcpy(buffer, data, 4);
  }
  void InternalInitRecord(TRecordBuffer buffer) override {
    std::memset(buffer, 0, size_t(kHeader + recordSize_));
  }
  // Each column's text is read up to its NUL. Editing overwrites the row under the cursor;
  // inserting places the new row before the row whose id the buffer carries, or at the end when
  // that id is unknown, as 0 from InternalInitRecord is for stored rows, whose ids start at 1.
  void InternalPost() override {
    TRecordBuffer buffer = ActiveBuffer();
    Row row{0, std::vector<std::string>(columns_.size())};
    for (size_t c = 0; c < columns_.size(); ++c) {
      row.values[c] = reinterpret_cast<const char*>(buffer + kHeader + offsets_[c] + 1);
    }
    if (State() == dsEdit) {
      const int index = cursor_ - 1;
      if (index < 0 || index >= RowCount()) throw EDatabaseError("edited record vanished");
      rows_[size_t(index)].values = row.values;
      return;
    }
    row.id = nextId_++;
    int position = RowCount();
    if (GetBookmarkFlag(buffer) == bfInserted) {
      const int before = RowOfId(Load(buffer));
      if (before >= 0) position = before;
    }
    rows_.insert(rows_.begin() + position, std::move(row));
    cursor_ = position + 1;
  }
  // The cursor is not moved, so afterwards it names the row that followed, or lies past the end.
  void InternalDelete() override {
    if (cursor_ < 1 || cursor_ > RowCount()) throw EDatabaseError("no record to delete");
    rows_.erase(rows_.begin() + (cursor_ - 1));
  }
  // Taken from the active buffer's id rather than from cursor_; 0 for an inserted record or an id
  // no longer present.
  int GetRecNo() const override {
    if (IsEmpty() || ActiveBuffer() == nullptr) return 0;
    if (GetBookmarkFlag(ActiveBuffer()) == bfInserted) return 0;
    const int row = RowOfId(Load(ActiveBuffer()));
    return row < 0 ? 0 : row + 1;
  }
  int GetRecordCount() const override { return RowCount(); }
  bool GetCanModify() const override { return !readOnly && !generator_; }

 private:
  struct Row {
    int id = 0;
    std::vector<std::string> values;
  };

  // memcpy reads and writes the 4 bytes at any alignment, in the machine's byte order.
  static int32_t Load(const uint8_t* bytes) {
    int32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  static void Store(uint8_t* bytes, int32_t value) { std::memcpy(bytes, &value, sizeof value); }

  // Generated rows are their own ids (row + 1); stored rows keep the id they were given.
  int IdOfRow(int row) const { return generator_ ? row + 1 : rows_[size_t(row)].id; }
  // Stored rows are searched one by one, so the cost grows with the row count.
  int RowOfId(int id) const {
    if (generator_) return id >= 1 && id <= generatedCount_ ? id - 1 : -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (rows_[i].id == id) return int(i);
    }
    return -1;
  }

  std::vector<TextColumn> columns_;
  std::vector<size_t> offsets_;
  // The sum of size + 2 over the columns, not counting the header.
  int recordSize_ = 0;
  std::vector<Row> rows_;
  int nextId_ = 1;
  int generatedCount_ = 0;
  std::function<std::string(int, int)> generator_;
  int cursor_ = 0;
  bool open_ = false;
};

// The window's table seam over a TextDataSet: records what the window asks of it.
class TextTable : public app::TTableDataSet {
 public:
  explicit TextTable(std::unique_ptr<TextDataSet> dataSet) : dataSet_(std::move(dataSet)) {}

  TextDataSet& Text() { return *dataSet_; }
  TDataSet& DataSet() override { return *dataSet_; }
  void SetTableName(const std::string& fileName) override { tableName = fileName; }
  void SetTableLevel(int level) override { tableLevel = level; }
  bool Exclusive() const override { return exclusive; }
  void SetExclusive(bool value) override { exclusive = value; }
  // Records whatever name SetTableName last gave, which may be empty.
  void CreateTable() override { created.push_back(tableName); }
  // Each index is recorded as "name:fields".
  void AddIndex(const std::string& name, const std::string& fields) override {
    indexes.push_back(name + ":" + fields);
  }

  std::string tableName;
  int tableLevel = 0;
  bool exclusive = false;
  std::vector<std::string> created;
  std::vector<std::string> indexes;

 private:
  std::unique_ptr<TextDataSet> dataSet_;
};

}  // namespace apptest
