// The dataset framework: ring of record buffers, navigation, editing, events, notifications.
#include "platform/db/dataset.h"

#include <algorithm>
#include <cstring>

#include "platform/db/data_source.h"
#include "platform/db/db_consts.h"
#include "platform/db/text_convert.h"
#include "platform/os/streams.h"

namespace platform {

namespace {

bool IsEditState(TDataSetState state) {
  // dsSetKey is not an edit state here: CheckBrowseMode and UpdateRecord flush it, but it is never
  // posted as a record.
  return state == dsEdit || state == dsInsert;
}

}  // namespace

TDataSet::TDataSet() : fields_(this), fieldDefs_(this) {}

TDataSet::~TDataSet() {
  SetStateFlag(csDestroying, true);
  // The derived class's hooks are gone here; it closed the dataset in its own destructor.
  // Only the data sources are told that this dataset no longer exists.
  const std::vector<TDataSource*> sources = dataSources_;
  // Each source goes inactive and drops its pointer to this dataset; a copy of the list is walked.
  for (TDataSource* source : sources) source->DataSetDestroyed();
}

// ---------------------------------------------------------------------------------------------
// Checks

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(SInactiveDataset, Name());
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError(SActiveDataset, Name());
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(SDatasetReadOnly, Name());
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Links hear deCheckBrowseMode first so controls can write pending values; an edit is then
  // posted only if a field changed, else cancelled. For dsSetKey, Post only runs UpdateRecord and
  // returns, since dsSetKey is not an edit state.
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// States and notifications

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  // Every real state change clears modified_ and tells the sources; setting the same state sends
  // nothing.
  modified_ = false;
  DataEvent(deUpdateState);
}

// Switches state without telling anyone; while tempStateDepth_ is above 0 DataEvent stays silent.
// The caller must pass the returned state to RestoreState, also on failure.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState old = state_;
  state_ = value;
  ++tempStateDepth_;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) {
  state_ = value;
  if (tempStateDepth_ > 0) --tempStateDepth_;
}

void TDataSet::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == deFieldChange && field != nullptr) {
    // Only data and internal calc fields mark the record modified; OnChange runs for every field
    // kind and before the silence checks below, so it fires even in temporary states.
    const bool dataField = field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc;
    if (dataField) {
      modified_ = true;
      // A changed data field may change what the calculated fields show.
      if (state_ != dsSetKey && calcFieldsSize_ > 0 && ActiveBuffer() != nullptr) {
        GetCalcFields(ActiveBuffer());
      }
    }
    if (field->OnChange) field->OnChange(*field);
  }
  // Temporary states (calculations, filters) and disabled controls keep the links quiet.
  if (tempStateDepth_ > 0) return;
  if (disableCount_ > 0) {
    // While controls are disabled, a close or layout change upgrades the event EnableControls will
    // send from deDataSetChange to deLayoutChange.
    if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
      enableEvent_ = deLayoutChange;
    }
    return;
  }
  // A dataset read by a program (no data source bound) hears two events a record: none costs.
  if (dataSources_.empty()) return;
  const std::vector<TDataSource*> sources = dataSources_;
  if (event == deFocusControl) {
    // The first control that takes the focus clears the reference; the rest skip it.
    TField* target = field;
    for (TDataSource* source : sources) {
      if (target == nullptr) break;
      for (TDataLink* link : std::vector<TDataLink*>(source->links_)) {
        if (target == nullptr) break;
        if (link->Active()) link->FocusControl(target);
      }
    }
    return;
  }
  for (TDataSource* source : sources) source->DataEvent(event, field, info);
}

void TDataSet::DisableControls() {
  // Calls nest; only the outermost one records the state and resets the pending event.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ > 0) return;
  // Example: disabled while browsing and closed meanwhile: the states differ, so deUpdateState
  // goes out, and no second event follows because the dataset is inactive.
  if (disableState_ != state_) DataEvent(deUpdateState);
  if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_);
}

void TDataSet::RegisterDataSource(TDataSource* source) {
  // A source is registered once, however often it binds.
  if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end()) {
    dataSources_.push_back(source);
  }
}

void TDataSet::UnregisterDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source),
                     dataSources_.end());
}

void TDataSet::DoBeforeScroll() {
  Fire(BeforeScroll);
}

void TDataSet::DoAfterScroll() {
  Fire(AfterScroll);
}

// ---------------------------------------------------------------------------------------------
// Record buffers

TRecordBuffer TDataSet::NewRecordBuffer(size_t size) {
  // The ring (or the derived class's scratch slot) owns the buffer until
  // DisposeRecordBuffer; record buffers are raw bytes by contract of the hooks.
  return new uint8_t[size > 0 ? size : 1]();
}

void TDataSet::DisposeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

TRecordBuffer TDataSet::AllocRecordBuffer() {
  // The calculated-field area sized by BindFields follows the record bytes, so buffers must be
  // allocated after binding.
  return NewRecordBuffer(size_t(GetRecordSize()) + size_t(calcFieldsSize_));
}

void TDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  DisposeRecordBuffer(buffer);
}

TRecordBuffer TDataSet::TempBuffer() const {
  if (buffers_.empty()) return nullptr;
  // The ring holds bufferCount_ + 1 buffers; the one at index recordCount_ is the spare past the
  // last used row, into which fetches read.
  return buffers_[size_t(recordCount_)];
}

void TDataSet::SetBufListSize(int count) {
  if (count < 1) count = 1;
  if (count == bufferCount_ && !buffers_.empty()) return;
  // Example: shrinking from 10 to 3 with active record 6 and 8 rows: shift = 6 - 2 = 4, the ring
  // rotates left 4 so the active row is 2 and 4 rows remain, rows are then capped at 3, link
  // windows move back 4 (not below 0), and buffers past index 3 are freed.
  if (!buffers_.empty() && count < bufferCount_) {
    // Keep the active record: drop rows before it when it would fall outside the smaller ring.
    const int shift = std::max(0, activeRecord_ - (count - 1));
    if (shift > 0) {
      std::rotate(buffers_.begin(), buffers_.begin() + shift, buffers_.end());
      activeRecord_ -= shift;
      recordCount_ -= shift;
      if (currentRecord_ >= 0)
        currentRecord_ = currentRecord_ >= shift ? currentRecord_ - shift : -1;
      for (TDataSource* source : dataSources_) {
        for (TDataLink* link : source->links_)
          link->firstRecord_ = std::max(0, link->firstRecord_ - shift);
      }
    }
    if (recordCount_ > count) recordCount_ = count;
    if (currentRecord_ >= recordCount_) currentRecord_ = -1;
    // Buffers past the new spare slot go.
    while (int(buffers_.size()) > count + 1) {
      TRecordBuffer buffer = buffers_.back();
      buffers_.pop_back();
      if (calcBuffer_ == buffer) calcBuffer_ = nullptr;
      FreeRecordBuffer(buffer);
    }
  } else {
    while (int(buffers_.size()) < count + 1) {
      // The slot is added before its buffer is allocated, so a failed vector growth leaks nothing,
      // and a failed allocation leaves a null slot that FreeAllBuffers skips.
      buffers_.push_back(nullptr);
      buffers_.back() = AllocRecordBuffer();
    }
  }
  bufferCount_ = count;
  // calcBuffer_ falls back to the first buffer when it is unset or was freed above.
  if (calcBuffer_ == nullptr) calcBuffer_ = buffers_[0];
}

void TDataSet::FreeAllBuffers() {
  // Leaves no buffers and bufferCount_ 0; ClearBuffers then marks the ring empty with both BOF and
  // EOF set.
  calcBuffer_ = nullptr;
  while (!buffers_.empty()) {
    TRecordBuffer buffer = buffers_.back();
    buffers_.pop_back();
    if (buffer != nullptr) FreeRecordBuffer(buffer);
  }
  bufferCount_ = 0;
  ClearBuffers();
}

void TDataSet::RecalcBufListSize() {
  // Does nothing while closed; the open sizes the ring itself.
  if (!Active() || !IsCursorOpen()) return;
  const int wanted = WantedBufferCount();
  if (wanted == bufferCount_) return;
  SetBufListSize(wanted);
  // New rows are fetched only while browsing: in edit or insert mode the ring holds the
  // edited buffer, and the rows come with the resynchronisation after post or cancel.
  if (state_ == dsBrowse) {
    // Forward first, then backward, so a ring near the end of the data still fills from records
    // before it.
    GetNextRecords();
    GetPriorRecords();
    DataEvent(deDataSetChange);
  }
}

int TDataSet::WantedBufferCount() const {
  // At least one row, else the largest BufferCount of any link of any bound source.
  int wanted = 1;
  for (TDataSource* source : dataSources_) {
    for (TDataLink* link : source->links_) wanted = std::max(wanted, link->BufferCount());
  }
  return wanted;
}

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  // -1 means the cursor is not known to stand on any ring row.
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::SetCurrentRecord(int index) {
  // Already on that row: no cursor call. The row's flag picks the move: real or inserted records
  // seek their record, a row made by Insert into an empty ring (bfBOF) or by Append (bfEOF) sends
  // the cursor to the start or the end.
  if (currentRecord_ == index) return;
  TRecordBuffer buffer = buffers_[size_t(index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  // The cursor first stands on the last row so gmNext reads the record after it, into the spare
  // slot.
  if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
  if (GetRecord(buffers_[size_t(recordCount_)], gmNext, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    // Full ring: the first record drops into the spare slot, every record moves down one.
    std::rotate(buffers_.begin(), buffers_.begin() + 1, buffers_.end());
    // Example: BufferCount 3, rows A B C and the spare holding new D: rotation gives B C D with A
    // as spare; the active row drops one and ringShift_ one lower, which links use to follow their
    // rows.
    activeRecord_ = std::max(0, activeRecord_ - 1);
    --ringShift_;
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  // The record before the first row is read into the spare slot, and rotating the first
  // recordCount_ + 1 slots puts it in front: rows A B C of a full ring of 3 become P A B with C as
  // the new spare.
  if (recordCount_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[size_t(recordCount_)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    // The new record goes to the front; in a full ring the last record drops out.
    std::rotate(buffers_.begin(), buffers_.begin() + recordCount_,
                buffers_.begin() + recordCount_ + 1);
    if (recordCount_ < bufferCount_) ++recordCount_;
    // The active row moves down one with its record but stays inside the ring.
    activeRecord_ = std::min(activeRecord_ + 1, recordCount_ - 1);
    ++ringShift_;
  }
  currentRecord_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  // Stops when the ring is full or the cursor has no more records; answers how many rows were
  // added.
  int count = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++count;
  return count;
}

// ---------------------------------------------------------------------------------------------
// Open and close

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    Fire(BeforeOpen);
    // Records whether the dataset had no fields before this open.
    defaultFields_ = fields_.Count() == 0;
    try {
      InternalOpen();
      if (!IsCursorOpen()) {
        // The derived class declined to open (e.g. a table that was not created): stay
        // closed without a word, releasing whatever the open left behind.
        CloseAfterFailedOpen();
        return;
      }
      // Browsing from here on, so that calculations and fetches see an open dataset; the
      // links hear of it once the first records are in.
      state_ = dsBrowse;
      modified_ = false;
      ringShift_ = 0;
      SetBufListSize(WantedBufferCount());
      ClearBuffers();
      GetNextRecords();
      // The ring starts at the first record.
      bof_ = true;
      // Back to inactive without an event, so SetState(dsBrowse) below sees a change and the links
      // hear deUpdateState once.
      state_ = dsInactive;
    } catch (...) {
      CloseAfterFailedOpen();
      throw;
    }
    SetState(dsBrowse);
    Fire(AfterOpen);
    // AfterScroll is skipped for an empty dataset.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    // BeforeClose and AfterClose are skipped while the dataset is being destroyed.
    if (!HasState(csDestroying)) Fire(BeforeClose);
    if (IsEditState(state_)) {
      // A pending edit is abandoned: the derived class releases what the edit holds (locks).
      try {
        InternalCancel();
      } catch (...) {
        DoInternalClose();
        throw;
      }
    }
    DoInternalClose();
    if (!HasState(csDestroying)) Fire(AfterClose);
  }
}

void TDataSet::CloseAfterFailedOpen() {
  // No deUpdateState is sent, as the links never heard the dataset open; an exception from
  // InternalClose is swallowed.
  state_ = dsInactive;
  FreeAllBuffers();
  try {
    InternalClose();
  } catch (...) {
    // The open's own failure (if any) is the one worth reporting.
  }
}

void TDataSet::DoInternalClose() {
  state_ = dsInactive;
  // Closing ends any temporary state, so later DataEvent calls are not silenced.
  tempStateDepth_ = 0;
  FreeAllBuffers();
  try {
    InternalClose();
  } catch (...) {
    modified_ = false;
    // Links hear deUpdateState whether or not InternalClose fails, so none keeps showing a closed
    // dataset.
    DataEvent(deUpdateState);
    throw;
  }
  modified_ = false;
  DataEvent(deUpdateState);
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
  // A pending edit is settled before moving; BOF is set and links hear deDataSetChange even when
  // the fetch fails, so they repaint from what the ring holds.
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  bof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  // Mirrors First: the ring fills backward from the end and EOF is set.
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  // A forward move at EOF or a backward move at BOF returns 0 with no scroll events.
  if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  DoBeforeScroll();
  int moved = 0;
  // Reset so the scroll event reports only this move's rotations.
  ringShift_ = 0;
  try {
    if (distance > 0) {
      bof_ = false;
      // Example: BufferCount 3, active row 1, MoveBy(3): row 2, then two fetches past a full ring
      // keep the active row at 2 and leave ringShift_ at -2; 3 is returned. If the third fetch
      // fails, EOF is set and 2 is returned. Backward moves return negative counts.
      while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else if (GetNextRecord()) {
          activeRecord_ = recordCount_ - 1;
        } else {
          eof_ = true;
          break;
        }
        --distance;
        ++moved;
      }
    } else {
      eof_ = false;
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else if (GetPriorRecord()) {
          activeRecord_ = 0;
        } else {
          bof_ = true;
          break;
        }
        ++distance;
        --moved;
      }
    }
  } catch (...) {
    // Links hear the scroll even when a fetch fails, so they follow the rotations already done.
    DataEvent(deDataSetScroll, nullptr, ringShift_);
    throw;
  }
  DataEvent(deDataSetScroll, nullptr, ringShift_);
  DoAfterScroll();
  return moved;
}

void TDataSet::Resync(TResyncMode mode) {
  CheckActive();
  TRecordBuffer spare = buffers_[size_t(recordCount_)];
  // With rmExact the current record must still be readable, else SRecordNotFound; otherwise the
  // current, next or prior record is taken, and if none exists the ring becomes empty.
  if ((mode & rmExact) != 0) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, Name());
  } else if (GetRecord(spare, gmCurrent, false) != grOK &&
             GetRecord(spare, gmNext, false) != grOK && GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange);
    return;
  }
  // Rows to keep before the record: when centred (bufferCount_ - 1) / 2, e.g. 2 for 5 rows;
  // otherwise the active row's present position.
  int before = (mode & rmCenter) != 0 ? (bufferCount_ - 1) / 2 : activeRecord_;
  // The record just read goes to the front of the ring; the ring is refilled around it.
  std::rotate(buffers_.begin(), buffers_.begin() + recordCount_,
              buffers_.begin() + recordCount_ + 1);
  ActivateBuffers();
  currentRecord_ = 0;
  try {
    while (before > 0 && GetPriorRecord()) --before;
    // Prior records were fetched first up to before (each raises activeRecord_); then the ring
    // fills forward, and backward again if the data ran out after the record.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange);
    throw;
  }
  DataEvent(deDataSetChange);
}

void TDataSet::Refresh() {
  // Pending edits are settled, the cursor set on the active record, and the ring rebuilt around
  // it, or around a neighbour if it is gone.
  CheckBrowseMode();
  Fire(BeforeRefresh);
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  Fire(AfterRefresh);
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

TBookmarkFlag TDataSet::GetBookmarkFlag(TRecordBuffer) const {
  return bfCurrent;
}

void TDataSet::SetBookmarkFlag(TRecordBuffer, TBookmarkFlag) {}

void TDataSet::GetBookmarkData(TRecordBuffer, uint8_t*) const {}

void TDataSet::SetBookmarkData(TRecordBuffer, const uint8_t*) {}

void TDataSet::InternalGotoBookmark(const uint8_t*) {}

void TDataSet::InternalSetToRecord(TRecordBuffer) {}

bool TDataSet::BookmarkAvailable() const {
  // Only rows flagged bfCurrent have a bookmark; inserted rows do not.
  return (state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && !IsEmpty() &&
         ActiveBuffer() != nullptr && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() const {
  // An empty bookmark means none is available; GotoBookmark ignores it.
  if (!BookmarkAvailable() || bookmarkSize_ <= 0) return TBookmark();
  TBookmark bookmark(size_t(bookmarkSize_), 0);
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // A bookmark of another size belongs to another kind of dataset; reading it would run past
  // its end.
  if (int(bookmark.size()) != bookmarkSize_) DatabaseError(SInvalidBookmark, Name());
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // The ring is rebuilt centred on the record, failing if it is gone.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) {
  return 0;
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

// ---------------------------------------------------------------------------------------------
// Editing

void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& handler) {
  // Retries until the operation succeeds. Without a handler the action stays daFail and the
  // original error is rethrown; daAbort raises EAbort; any other action runs the operation again.
  // Only EDatabaseError is caught.
  for (;;) {
    try {
      operation();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = daFail;
      if (handler) handler(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort(SAbort);
    }
  }
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Rows start as bfInserted; Insert and Append may then mark them bfBOF or bfEOF.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::InternalInitRecord(TRecordBuffer) {}

void TDataSet::InternalAddRecord(TRecordBuffer, bool) {}

void TDataSet::InternalPost() {}

void TDataSet::InternalDelete() {}

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  CheckBrowseMode();
  CheckCanModify();
  // On an empty dataset Edit appends a record instead.
  if (recordCount_ == 0) {
    Append();
    return;
  }
  Fire(BeforeEdit);
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // Calc fields are refreshed after InternalEdit, before links hear the state change and then
  // deRecordChange.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  // Any pending edit is settled before the new row is made.
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    Fire(OnNewRecord);
  } catch (...) {
    // The new record never becomes visible when its initialisation fails.
    InternalCancel();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Values written by OnNewRecord set modified_; clearing it lets CheckBrowseMode cancel a new
  // record nobody touched.
  modified_ = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  if (recordCount_ == 0) {
    ClearBuffers();
    // In an empty ring the row is flagged bfBOF so SetCurrentRecord sends the cursor to the start.
    InitRecord(buffers_[0]);
    SetBookmarkFlag(buffers_[0], bfBOF);
    recordCount_ = 1;
    activeRecord_ = 0;
    bof_ = false;
    eof_ = false;
  } else {
    // The new buffer opens before the active record, which it names as its bookmark; the
    // rows after it move down one (in a full ring the last one drops out).
    TBookmark before(size_t(std::max(bookmarkSize_, 0)), 0);
    if (!before.empty()) GetBookmarkData(ActiveBuffer(), before.data());
    // Example: rows A B C, active row 1, spare S: rotating slots 1 to 3 gives A S B C; S becomes
    // the active row, and in a full ring C lands in the spare slot.
    std::rotate(buffers_.begin() + activeRecord_, buffers_.begin() + recordCount_,
                buffers_.begin() + recordCount_ + 1);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (!before.empty()) SetBookmarkData(buffer, before.data());
    // The row count grows only while the ring has room.
    if (recordCount_ < bufferCount_) ++recordCount_;
    CursorPosChanged();
  }
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  // bfEOF makes the first GetPriorRecord send the cursor to the end, so the rows before the new
  // one are the last records of the data; each fetch raises activeRecord_, keeping the new row
  // active at the bottom.
  SetBookmarkFlag(buffer, bfEOF);
  recordCount_ = 1;
  activeRecord_ = 0;
  bof_ = false;
  eof_ = false;
  GetPriorRecords();
  InternalLast();
  // The new row is marked as the cursor's row once the cursor stands past the last record.
  currentRecord_ = activeRecord_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& field = fields_[i];
    // Only the first missing field is reported; its control gets the focus before the error.
    if (field.Required() && !field.ReadOnly() && field.FieldKind() == fkData && field.IsNull()) {
      field.FocusControl();
      DatabaseErrorFmt(SNeedField, {field.DisplayName()}, Name());
    }
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != dsSetKey) DatabaseError(SNotEditing, Name());
  // Links write pending control values into the fields.
  DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
  UpdateRecord();
  // In dsSetKey only the control values are flushed.
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforePost);
  CheckRequiredFields();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  CursorPosChanged();
  SetState(dsBrowse);
  // After posting, the ring is reread around the cursor's record.
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforeCancel);
  if (state_ == dsInsert) {
    // The inserted buffer names no record of the cursor: stand on the record beside it, so
    // the view comes back to where the insert started.
    int neighbour = -1;
    // Example: active row 1 of 3 picks row 2; the last of 3 picks row 1; a single-row ring leaves
    // the cursor where it is.
    if (activeRecord_ + 1 < recordCount_) {
      neighbour = activeRecord_ + 1;
    } else if (activeRecord_ > 0) {
      neighbour = activeRecord_ - 1;
    }
    if (neighbour >= 0) {
      CursorPosChanged();
      SetCurrentRecord(neighbour);
    }
  } else {
    UpdateCursorPos();
  }
  InternalCancel();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    // Delete during an insert discards the new record.
    Cancel();
    return;
  }
  if (recordCount_ == 0 || IsEmpty()) DatabaseError(SDatasetEmpty, Name());
  CheckCanModify();
  DataEvent(deCheckBrowseMode);
  // The record is deleted as stored; an edit in progress on it is abandoned first, so that
  // whatever the edit holds (a record lock) is released before the delete takes its own.
  if (state_ == dsEdit) Cancel();
  Fire(BeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  CursorPosChanged();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::SetFields(const std::vector<TVariant>& values) {
  const int count = std::min(int(values.size()), fields_.Count());
  for (int i = 0; i < count; ++i) {
    // Empty values leave the field's initialised value; values past the field count are ignored.
    if (values[size_t(i)].IsEmpty()) continue;
    fields_[i].SetAsVariant(values[size_t(i)]);
  }
}

void TDataSet::AddRecordWithValues(const std::vector<TVariant>& values, bool append) {
  if (append) {
    Append();
  } else {
    Insert();
  }
  try {
    SetFields(values);
    UpdateRecord();
    DataEvent(deCheckBrowseMode);
    Fire(BeforePost);
    CheckRequiredFields();
    // InternalAddRecord takes the place of InternalPost.
    CheckOperation([this, append] { InternalAddRecord(ActiveBuffer(), append); }, OnPostError);
  } catch (...) {
    // On any failure the new record is cancelled before the error goes on.
    if (IsEditState(state_)) Cancel();
    throw;
  }
  CursorPosChanged();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::InsertRecord(const std::vector<TVariant>& values) {
  AddRecordWithValues(values, false);
}

void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
  AddRecordWithValues(values, true);
}

// ---------------------------------------------------------------------------------------------
// Calculated fields

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  // Asked for every record fetched: bound fields answer from what binding found; only fields
  // changed since are walked.
  bool anyCalculated = calcFieldsSize_ > 0 || (calcFieldsKnown_ && hasCalcFields_);
  // With bindings unknown, one field of a kind other than fkData is enough to run the calculation.
  if (!anyCalculated && !calcFieldsKnown_) {
    for (const auto& field : fields_.fields_) {
      if (field->FieldKind() == fkData) continue;
      anyCalculated = true;
      break;
    }
  }
  if (!anyCalculated) return;
  const TDataSetState old = SetTempState(dsCalcFields);
  try {
    // calcBuffer_ directs field writes to this buffer; the temp state keeps links silent and keeps
    // SetFieldData from reporting field changes.
    calcBuffer_ = buffer;
    ClearCalcFields(buffer);
    DoOnCalcFields();
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
}

void TDataSet::DoOnCalcFields() {
  Fire(OnCalcFields);
}

// ---------------------------------------------------------------------------------------------
// Fields

TField& TDataSet::FieldByName(const std::string& name) const {
  return fields_.FieldByName(name);
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  // Only while closed; names must be non-empty and unique.
  if (field->FieldName().empty()) DatabaseError(SNeedFieldName, Name());
  if (fields_.FindField(field->FieldName()) != nullptr) {
    DatabaseErrorFmt(SDuplicateFieldName, {field->FieldName()}, Name());
  }
  field->dataSet_ = this;
  // Makes the next GetCalcFields rescan the field kinds.
  calcFieldsKnown_ = false;
  fields_.fields_.push_back(std::move(field));
  return *fields_.fields_.back();
}

void TDataSet::RemoveField(TField& field) {
  CheckInactive();
  const int index = fields_.IndexOf(&field);
  if (index < 0) return;
  calcFieldsKnown_ = false;
  fields_.fields_.erase(fields_.fields_.begin() + index);
}

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) fieldDefs_.Items(i).CreateField();
}

void TDataSet::DestroyFields() {
  calcFieldsKnown_ = false;
  fields_.fields_.clear();
}

void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  // Field kinds change only while the dataset is closed, so what binding finds holds until
  // the fields are unbound.
  calcFieldsKnown_ = false;
  hasCalcFields_ = false;
  for (int i = 0; i < fields_.Count(); ++i) {
    TField& field = fields_[i];
    field.bound_ = false;
    field.offset_ = 0;
    if (!binding) {
      field.fieldNo_ = 0;
      continue;
    }
    if (field.FieldKind() == fkData) {
      TFieldDef* def = fieldDefs_.Find(field.FieldName());
      if (def == nullptr) DatabaseErrorFmt(SFieldNotFound, {field.FieldName()}, Name());
      // Besides equal types, an autoinc column binds to an integer field and a fixed-char column
      // to a string field.
      const bool sameFamily = def->DataType() == field.DataType() ||
                              (def->DataType() == ftAutoInc && field.DataType() == ftInteger) ||
                              (def->DataType() == ftFixedChar && field.DataType() == ftString);
      if (!sameFamily) {
        DatabaseErrorFmt(
            SFieldTypeMismatch,
            {field.DisplayName(), FieldTypeName(field.DataType()), FieldTypeName(def->DataType())},
            Name());
      }
      field.fieldNo_ = def->FieldNo();
    } else {
      // Calculated values live after the record in the buffer: one flag byte, then the value.
      field.fieldNo_ = -1;
      field.offset_ = calcFieldsSize_;
      // Example: calculated fields of DataSize 4 and 8 get offsets 0 and 5, and calcFieldsSize_
      // becomes 14.
      calcFieldsSize_ += field.DataSize() + 1;
    }
    field.bound_ = true;
    if (field.FieldKind() != fkData) hasCalcFields_ = true;
  }
  // Unbinding leaves the flag false, so kinds are scanned again.
  calcFieldsKnown_ = binding;
}

void TDataSet::InitFieldDefs() {
  InternalInitFieldDefs();
}

void TDataSet::UpdateFieldDefs() {
  // Definitions are read once until their Updated flag is cleared.
  if (fieldDefs_.Updated()) return;
  InitFieldDefs();
  fieldDefs_.SetUpdated(true);
}

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const {
  size_t start = 0;
  // Splits on ';' and trims each name; empty names are skipped, so "Name; City;" gives Name and
  // City. The <= lets the piece after the last separator be read.
  while (start <= fieldNames.size()) {
    size_t end = fieldNames.find(';', start);
    if (end == std::string::npos) end = fieldNames.size();
    const std::string name = Trim(fieldNames.substr(start, end - start));
    if (!name.empty()) list.push_back(&FieldByName(name));
    start = end + 1;
  }
}

TVariant TDataSet::FieldValues(const std::string& fieldNames) const {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  // One name answers that field's value; any other count, zero included, answers an array.
  if (list.size() == 1) return list[0]->AsVariant();
  std::vector<TVariant> values;
  for (TField* field : list) values.push_back(field->AsVariant());
  return VarArrayOf(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& fieldNames, const TVariant& value) {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  // An array value is spread over the fields by position; a single non-array value goes to the
  // single field.
  if (list.size() == 1 && !value.IsArray()) {
    list[0]->SetAsVariant(value);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetAsVariant(value[int(i)]);
}

bool TDataSet::GetFieldData(TField*, void*) {
  return false;
}

bool TDataSet::GetFieldFraction(TField*, double*) {
  return false;
}

bool TDataSet::GetFieldText(TField*, bool, std::string&) {
  return false;
}

void TDataSet::SetFieldData(TField* field, const void*) {
  // The base stores nothing and only reports the change, except while computing calculated fields,
  // filtering or in dsNewValue.
  if (state_ != dsCalcFields && state_ != dsFilter && state_ != dsNewValue) {
    DataEvent(deFieldChange, field);
  }
}

// ---------------------------------------------------------------------------------------------
// Filters, lookups, blobs, text

void TDataSet::SetFilterText(const std::string& value) {
  filterText_ = value;
}

void TDataSet::SetFiltered(bool value) {
  filtered_ = value;
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  filterOptions_ = value;
}

bool TDataSet::FindRecord(bool, bool) {
  return false;
}

TVariant TDataSet::Lookup(const std::string&, const TVariant&, const std::string&) {
  return TVariant::Null();
}

bool TDataSet::Locate(const std::string&, const TVariant&, TLocateOptions) {
  return false;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  return nullptr;
}

int TDataSet::Translate(const char* src, char* dst, bool) {
  if (src == nullptr || dst == nullptr) return 0;
  const size_t length = std::strlen(src);
  // Copies the terminator too; memmove allows overlapping buffers. The answer is the length
  // without the terminator.
  if (src != dst) std::memmove(dst, src, length + 1);
  return int(length);
}

}  // namespace platform
