// TDataSet: the framework a table dataset derives from. It keeps a ring of record buffers
// filled through the derived class's hooks, the active record, the dataset state, the field
// objects and field definitions, and runs the Before/After events and the notifications of
// the data sources bound to it in a fixed order.
//
// Record buffers: raw byte buffers that the derived class allocates and frees on request
// (AllocRecordBuffer / FreeRecordBuffer); the ring owns them between those calls. The ring
// holds BufferCount buffers for records plus one spare that fetches go into; the framework
// moves buffers within the ring, so a derived class never keeps a pointer to a ring buffer
// across calls. A derived dataset whose hooks allocate must call Close() in its own
// destructor: by the time ~TDataSet runs, its hooks are gone (the framework then only
// detaches its data sources).
//
// Order of effects of the main operations (what a derived class can rely on):
//   Open:    BeforeOpen; InternalOpen (the derived class creates and binds fields there);
//            if IsCursorOpen is false afterwards the dataset stays closed silently (InternalClose
//            runs to release what was made) and nothing else happens; else the ring is
//            allocated, filled from the start, state dsBrowse is announced, AfterOpen, and
//            AfterScroll when not empty. An exception in InternalOpen or the first fetch closes
//            again (buffers freed, InternalClose) and propagates.
//   Close:   BeforeClose; a pending edit or insert is cancelled (InternalCancel, no events);
//            ring freed; InternalClose; state dsInactive announced; AfterClose.
//   First:   CheckBrowseMode; BeforeScroll; ring cleared; InternalFirst; records fetched with
//            gmNext; Bof set; data-set-change notification; AfterScroll. Last mirrors it with
//            InternalLast, gmPrior and Eof.
//   MoveBy:  CheckBrowseMode; nothing when distance is 0 or the end in that direction is
//            already reached; else BeforeScroll, moves (fetching as needed), scroll
//            notification, AfterScroll.
//   Edit:    CheckBrowseMode; CheckCanModify; (an empty dataset appends instead); BeforeEdit;
//            UpdateCursorPos; InternalEdit (OnEditError may retry); calculated fields;
//            state dsEdit; record-change notification; AfterEdit.
//   Insert:  CheckBrowseMode; CheckCanModify; BeforeInsert; BeforeScroll; a buffer opens at
//            the active position (InternalInitRecord, ClearCalcFields, flag bfInserted);
//            InternalInsert; state dsInsert; OnNewRecord; data-set-change; AfterInsert;
//            AfterScroll. Append does the same with the new buffer after the last record
//            (flag bfEOF, the prior records fetched before it, InternalLast).
//   Post:    links write pending edits (UpdateData); outside dsEdit/dsInsert raises "Dataset
//            not in edit or insert mode"; check-browse notification; BeforePost; required
//            fields checked; InternalPost (OnPostError may retry); CursorPosChanged; state
//            dsBrowse; Resync; AfterPost.
//   Cancel:  check-browse notification; BeforeCancel; cursor put on the active record (for a
//            cancelled insert on the record beside it); InternalCancel; state dsBrowse; Resync;
//            AfterCancel.
//   Delete:  in dsInsert a Cancel; empty dataset raises; CheckCanModify; check-browse
//            notification; a pending edit is cancelled first; BeforeDelete; BeforeScroll;
//            UpdateCursorPos; InternalDelete (OnDeleteError may retry); CursorPosChanged;
//            state dsBrowse; Resync; AfterDelete; AfterScroll.
//   Refresh: CheckBrowseMode; BeforeRefresh; UpdateCursorPos; InternalRefresh; Resync;
//            AfterRefresh.
// Calculated fields: GetCalcFields(buffer) switches to dsCalcFields, makes buffer the
// calculation buffer, runs ClearCalcFields(buffer) and OnCalcFields, and restores the state.
// A derived GetRecord calls it for every record it fetches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/collection.h"
#include "platform/db/db_error.h"
#include "platform/db/fields.h"
#include "platform/db/variant.h"

namespace platform {

class TDataSource;
class TDataLink;
class TStream;

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum TDataAction { daFail, daAbort, daRetry };
enum TResyncModeFlag : unsigned { rmExact = 1, rmCenter = 2 };
using TResyncMode = unsigned;  // a set of TResyncModeFlag
enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = unsigned;  // a set of TFilterOption
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;  // a set of TLocateOption

using TRecordBuffer = uint8_t*;
// A bookmark: BookmarkSize bytes copied from a record buffer; empty means none (nil).
using TBookmark = std::vector<uint8_t>;

class TDataSet : public TComponent {
 public:
  using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
  using TDataSetErrorEvent =
      std::function<void(TDataSet&, EDatabaseError& error, TDataAction& action)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  TDataSet();
  ~TDataSet() override;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  std::string ClassName() const override { return "TDataSet"; }

  // --- Opening and state ---
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool value);
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool CanModify() const { return GetCanModify(); }
  // Raise "Operation cannot be performed on an (in)active dataset", naming the dataset.
  void CheckActive() const;
  void CheckInactive() const;
  // Posts or cancels a pending edit (posted when modified) after the links had their say.
  void CheckBrowseMode();

  // --- Navigation ---
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Answers how many records were moved (negative backwards).
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return bof_ && eof_ && state_ != dsInsert; }
  // Framework record numbers and counts come from the derived class (GetRecNo & co.).
  int RecNo() const { return GetRecNo(); }
  // Moves to the record with that number; the base does nothing (a derived class overrides).
  virtual void SetRecNo(int) {}
  int RecordCount() const { return GetRecordCount(); }
  void Refresh();
  // Refills the ring around the cursor's current record.
  void Resync(TResyncMode mode);
  // Puts the derived class's cursor on the active record's buffer.
  void UpdateCursorPos();
  // Forgets where the cursor is, so the next UpdateCursorPos positions it again.
  void CursorPosChanged() { currentRecord_ = -1; }

  // --- Bookmarks ---
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  virtual int CompareBookmarks(const TBookmark& first, const TBookmark& second);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  bool BookmarkAvailable() const;
  int BookmarkSize() const { return bookmarkSize_; }

  // --- Editing ---
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Insert or Append, set the fields in order from values (Unassigned elements leave a field
  // as it is, Null clears it), and add the record through InternalAddRecord.
  void InsertRecord(const std::vector<TVariant>& values);
  void AppendRecord(const std::vector<TVariant>& values);
  void SetFields(const std::vector<TVariant>& values);
  // Asks the links to write their pending edits into the fields.
  void UpdateRecord();
  void CheckCanModify() const;

  // --- Fields ---
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TField* FindField(const std::string& name) const { return fields_.FindField(name); }
  TField& FieldByName(const std::string& name) const;
  TField* FieldByNumber(int fieldNo) const { return fields_.FieldByNumber(fieldNo); }
  // Field names separated by semicolons; raises "Field not found" for an unknown name.
  void GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const;
  // One name: that field's value; several: a variant array of their values.
  TVariant FieldValues(const std::string& fieldNames) const;
  void SetFieldValues(const std::string& fieldNames, const TVariant& value);
  // Adds a persistent field (the dataset must be closed); answers it.
  TField& AddField(std::unique_ptr<TField> field);
  // Removes and destroys a field (dataset closed).
  void RemoveField(TField& field);
  // True when the fields were created from the field definitions at open.
  bool DefaultFields() const { return defaultFields_; }
  // Field objects for every field definition, then bound (used by a derived InternalOpen).
  void CreateFields();
  void DestroyFields();
  // Binding gives every field its column number (or -1 and an offset in the calculated-field
  // area for calculated fields) and computes CalcFieldsSize; unbinding clears both.
  void BindFields(bool binding);
  int CalcFieldsSize() const { return calcFieldsSize_; }
  // Makes FieldDefs current (InitFieldDefs) unless they already are.
  void UpdateFieldDefs();

  // --- Buffers, for derived classes and data links ---
  int BufferCount() const { return bufferCount_; }
  // Null when there is no record buffer (closed).
  TRecordBuffer ActiveBuffer() const {
    // Asked for every field read: inline.
    if (buffers_.empty() || activeRecord_ < 0 || activeRecord_ > bufferCount_) return nullptr;
    return buffers_[size_t(activeRecord_)];
  }
  // The buffer whose calculated fields are being (or were last) computed.
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  // The spare buffer (not holding a ring record) for the derived class's scratch use between
  // framework calls.
  TRecordBuffer TempBuffer() const;
  // Number of records in the ring, and the active record's index in it.
  int RingRecordCount() const { return recordCount_; }
  int ActiveRecord() const { return activeRecord_; }

  // --- Controls ---
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // --- Filter properties (a derived class implements the filtering) ---
  const std::string& Filter() const { return filterText_; }
  bool Filtered() const { return filtered_; }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterText(const std::string& value);
  virtual void SetFiltered(bool value);
  virtual void SetFilterOptions(TFilterOptions value);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }
  // The framework's lookup and locate; the base answers Null / false.
  virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                          const std::string& resultFields);
  virtual bool Locate(const std::string& keyFields, const TVariant& keyValues,
                      TLocateOptions options = 0);

  // --- Blobs and text ---
  // A stream over a blob field's contents in the current record; the caller owns it. The
  // base answers null.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  // Converts the NUL-terminated text src between the table's and the system's code page into
  // dst and answers the bytes written. dst has room for 4 * strlen(src) + 1 bytes. The base
  // copies the text unchanged.
  virtual int Translate(const char* src, char* dst, bool toOem);
  // The master data source when this dataset is the detail of one; null otherwise.
  virtual TDataSource* GetDataSource() const { return nullptr; }

  // --- Field data hooks ---
  // Read the field's value of the record that field access refers to (the active buffer, or
  // the calculation buffer in dsCalcFields, ...) into buffer in the native format; false when
  // the field is empty. buffer may be null (only the answer is wanted).
  virtual bool GetFieldData(TField* field, void* buffer);
  // The stored value of an integer field as a float, for a dataset whose stored form can hold
  // more than the field's type (a whole-number column whose text holds a fraction, written by
  // another program). False: the native value is the whole value.
  virtual bool GetFieldFraction(TField* field, double* value);
  // A string field's value as AsString delivers it, in one step: decoded from the record that
  // field access refers to and, when translate is set, translated to the system code page
  // (what GetFieldData followed by Translate yields). False: the dataset has no such shortcut
  // and the field goes the two-step way. The base answers false.
  virtual bool GetFieldText(TField* field, bool translate, std::string& text);
  // Write the value (null = empty) and notify (deFieldChange) unless in dsCalcFields,
  // dsFilter or dsNewValue.
  virtual void SetFieldData(TField* field, const void* buffer);

  // --- Events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;
  TFilterRecordEvent OnFilterRecord;

  // The dataset notifies its data sources (and through them the data links) of event.
  // field: the field of deFieldChange and deFocusControl; info: the scroll distance of
  // deDataSetScroll.
  void DataEvent(TDataEvent event, TField* field = nullptr, int info = 0);

 protected:
  // --- Hooks of the derived dataset ---
  virtual TRecordBuffer AllocRecordBuffer();
  virtual void FreeRecordBuffer(TRecordBuffer& buffer);
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) = 0;
  virtual int GetRecordSize() const { return 0; }
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Makes the field definitions current; the base runs InternalInitFieldDefs.
  virtual void InitFieldDefs();
  // Makes the index definitions current (a dataset with indexes overrides it).
  virtual void UpdateIndexDefs() {}
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark);
  virtual void InternalSetToRecord(TRecordBuffer buffer);
  virtual void InternalInitRecord(TRecordBuffer buffer);
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual void InternalPost();
  virtual void InternalDelete();
  virtual void InternalCancel() {}
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalRefresh() {}
  virtual void InternalHandleException() {}
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value);
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) const;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data);
  virtual int GetRecNo() const { return -1; }
  virtual int GetRecordCount() const { return -1; }
  virtual bool GetCanModify() const { return true; }
  virtual void ClearCalcFields(TRecordBuffer) {}
  // Runs when the calculated fields of CalcBuffer are computed: OnCalcFields.
  virtual void DoOnCalcFields();
  // The hook behind FindFirst and its relatives; the base answers false.
  virtual bool FindRecord(bool restart, bool goForward);

  // --- Services for the derived dataset ---
  void SetState(TDataSetState value);
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  // Computes the calculated fields of buffer (see the top of this file).
  void GetCalcFields(TRecordBuffer buffer);
  void SetBookmarkSize(int size) { bookmarkSize_ = size; }
  void SetFound(bool value) { found_ = value; }
  void ClearBuffers();
  // Makes record buffers available as allocated by AllocRecordBuffer of the given size, for a
  // derived class's own scratch buffers (freed with DisposeRecordBuffer).
  static TRecordBuffer NewRecordBuffer(size_t size);
  static void DisposeRecordBuffer(TRecordBuffer& buffer);

  void DoBeforeScroll();
  void DoAfterScroll();

 private:
  friend class TDataSource;
  friend class TDataLink;
  friend class TField;
  friend class TFieldDef;

  // Ring management.
  void SetBufListSize(int count);
  void RecalcBufListSize();
  // The largest BufferCount of the links bound to this dataset (at least 1).
  int WantedBufferCount() const;
  void FreeAllBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void ActivateBuffers();
  void SetCurrentRecord(int index);
  void InitRecord(TRecordBuffer buffer);
  void CloseAfterFailedOpen();
  void DoInternalClose();
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecordWithValues(const std::vector<TVariant>& values, bool append);
  // Runs operation; an EDatabaseError goes to handler, which may retry or abort.
  void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& handler);
  void CheckRequiredFields();
  void RegisterDataSource(TDataSource* source);
  void UnregisterDataSource(TDataSource* source);
  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }

  TDataSetState state_ = dsInactive;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool found_ = false;
  bool defaultFields_ = false;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  // Whether a bound field is calculated (or looked up): fetched records then get their
  // calculated fields. Known from BindFields on; unknown (walked each time) without it.
  bool calcFieldsKnown_ = false;
  bool hasCalcFields_ = false;

  // The ring: buffers_[0 .. recordCount_-1] hold records, buffers_[bufferCount_] is spare.
  std::vector<TRecordBuffer> buffers_;
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  // Ring index of the buffer the derived class's cursor stands on; -1 unknown.
  int currentRecord_ = -1;
  // Index shift of the ring records caused by the last fetches (for scroll notifications).
  int ringShift_ = 0;
  TRecordBuffer calcBuffer_ = nullptr;

  int disableCount_ = 0;
  int tempStateDepth_ = 0;
  TDataSetState disableState_ = dsInactive;
  TDataEvent enableEvent_ = deDataSetChange;

  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_ = 0;

  TFields fields_;
  TFieldDefs fieldDefs_;
  std::vector<TDataSource*> dataSources_;
};

}  // namespace platform
