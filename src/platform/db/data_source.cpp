// Data sources and data links: the notification path from a dataset to its controls.
#include "platform/db/data_source.h"

#include <algorithm>

#include "platform/db/db_consts.h"
#include "platform/db/db_error.h"

namespace platform {

// ---------------------------------------------------------------------------------------------
// TDataSource

TDataSource::~TDataSource() {
  // Iterates a copy because each SourceDestroyed runs the link's UpdateState and its virtual
  // ActiveChanged, which could alter links_ mid-loop; every link ends inactive with no source.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) link->SourceDestroyed();
  links_.clear();
  // The dataset is unregistered before RecalcBufListSize, so its ring shrinks to what the
  // remaining sources' links still need.
  if (dataSet_ != nullptr) {
    dataSet_->UnregisterDataSource(this);
    dataSet_->RecalcBufListSize();
  }
}

// Walks up the master chain: the dataset's source, that source's dataset, and so on. A dataset
// without source or a source without dataset ends the walk with false; meeting this source answers
// true.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  // Bounded walk: a chain longer than any sane master-detail nesting is a loop already.
  for (int depth = 0; dataSet != nullptr && depth < 1000; ++depth) {
    const TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  // The dataset is non-null here only when the depth limit stopped the walk, which counts as a
  // loop.
  return dataSet != nullptr;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // The circular check runs before anything is detached, so a refused dataset leaves the old
  // binding in place.
  if (dataSet != nullptr && IsLinkedTo(dataSet)) DatabaseError(SCircularDataLink, Name());
  TDataSet* old = dataSet_;
  if (old != nullptr) old->UnregisterDataSource(this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->RegisterDataSource(this);
  // Both rings are resized after the switch: the old one to its remaining links, the new one to
  // this source's links' BufferCount.
  if (old != nullptr) old->RecalcBufListSize();
  if (dataSet_ != nullptr) dataSet_->RecalcBufListSize();
  UpdateState();
}

void TDataSource::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  // Only a browsing dataset is put into edit mode; in any other state, or with AutoEdit off,
  // nothing happens.
  if (autoEdit_ && state_ == dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

void TDataSource::UpdateState() {
  // A disabled or unbound source reports dsInactive whatever the dataset does; links and
  // OnStateChange hear only real changes.
  const TDataSetState state = (enabled_ && dataSet_ != nullptr) ? dataSet_->State() : dsInactive;
  if (state == state_) return;
  state_ = state;
  NotifyLinks(deUpdateState, nullptr, 0);
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::NotifyLinks(TDataEvent event, TField* field, int info) {
  // A link may detach itself while being told; it then misses the rest of this event.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) {
      link->DataEvent(event, field, info);
    }
  }
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int info) {
  // deUpdateState is handled even while inactive, since it is the event that makes the source
  // active again; every other event is dropped while inactive, and links hear it before the
  // OnDataChange or OnUpdateData handler.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyLinks(event, field, info);
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(*this, field);
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddLink(TDataLink* link) {
  links_.push_back(link);
  if (dataSet_ != nullptr) dataSet_->RecalcBufListSize();
}

void TDataSource::RemoveLink(TDataLink* link) {
  // Removes every occurrence of the link; the ring is resized after each add or remove so it
  // tracks the largest BufferCount.
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  if (dataSet_ != nullptr) dataSet_->RecalcBufListSize();
}

void TDataSource::DataSetDestroyed() {
  // The dataset is not unregistered since it is being destroyed; UpdateState makes the source and
  // its links inactive.
  dataSet_ = nullptr;
  UpdateState();
}

// ---------------------------------------------------------------------------------------------
// TDataLink

TDataLink::~TDataLink() {
  // When the source was destroyed first, SourceDestroyed already nulled dataSource_, so no dead
  // source is called.
  if (dataSource_ != nullptr) dataSource_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (dataSource_ != nullptr) dataSource_->RemoveLink(this);
  dataSource_ = source;
  if (dataSource_ != nullptr) dataSource_->AddLink(this);
  UpdateState();
}

void TDataLink::SourceDestroyed() {
  dataSource_ = nullptr;
  UpdateState();
}

void TDataLink::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  UpdateState();
}

void TDataLink::UpdateState() {
  const TDataSetState state = dataSource_ != nullptr ? dataSource_->State() : dsInactive;
  // Active is set before editing, so ActiveChanged runs before EditingChanged; dsSetKey counts as
  // editing.
  SetActive(state != dsInactive);
  SetEditing((state == dsEdit || state == dsInsert || state == dsSetKey) && !readOnly_);
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  if (value) {
    // The window is placed from the kept firstRecord_ (0 after a deactivation) before
    // ActiveChanged runs, so the control reads the right rows.
    UpdateRange(firstRecord_);
  } else {
    firstRecord_ = 0;
  }
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  EditingChanged();
}

// Moves the window just enough to hold the active record, then pulls it back so it does not run
// past the ring's rows. Example: BufferCount 4, 3 ring rows, shiftedFirst 2, active record 1:
// active is before first, so first becomes 1; 1 + 4 exceeds 3, so first becomes min(1, max(0, -1))
// = 0, and the answer is 0 - 2 = -2. In dsSetKey the active record is ignored.
int TDataLink::UpdateRange(int shiftedFirst) {
  TDataSet* dataSet = DataSet();
  int first = shiftedFirst;
  if (dataSet != nullptr && dataSet->State() != dsSetKey) {
    const int active = dataSet->activeRecord_;
    if (active > first + bufferCount_ - 1) {
      first = active - bufferCount_ + 1;
    } else if (active < first) {
      first = active;
    }
    // Keep the window full when the ring has fewer rows after it than the window shows.
    if (first + bufferCount_ > dataSet->recordCount_) {
      first = std::min(first, std::max(0, dataSet->recordCount_ - bufferCount_));
    }
  }
  if (first < 0) first = 0;
  firstRecord_ = first;
  return first - shiftedFirst;
}

void TDataLink::DataEvent(TDataEvent event, TField* field, int info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      // Skipped while this link's own UpdateRecord runs, so writing a control's value into a field
      // does not echo back into the control.
      if (!updating_) RecordChanged(field);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // info is the dataset's ringShift_, how many slots the ring contents moved; adding it keeps
      // firstRecord_ on the same record before the window is adjusted. Example: firstRecord_ 2 and
      // two fetches past a full ring (info -2) give shiftedFirst 0.
      const int shiftedFirst = firstRecord_ + (event == deDataSetScroll ? info : 0);
      const int distance = UpdateRange(shiftedFirst);
      if (event == deDataSetChange) {
        DataSetChanged();
      } else if (event == deDataSetScroll) {
        DataSetScrolled(distance);
      } else {
        LayoutChanged();
      }
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

void TDataLink::SetBufferCount(int value) {
  // The ring is resized before the window is recomputed, so UpdateRange sees the new row count.
  if (value < 1) value = 1;
  if (value == bufferCount_) return;
  bufferCount_ = value;
  if (DataSet() != nullptr) DataSet()->RecalcBufListSize();
  if (active_) UpdateRange(firstRecord_);
}

int TDataLink::ActiveRecord() const {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !active_ || dataSet->State() == dsSetKey) return 0;
  // Example: ring active record 7 with firstRecord_ 3 gives row 4.
  return dataSet->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int value) {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !active_) return;
  const int index = value + firstRecord_;
  // max(1, ...) lets row 0 be set on an empty ring. Only the dataset's active index changes: no
  // event is sent and the cursor does not move; the error reports the row, not the ring index.
  if (index < 0 || index >= std::max(1, dataSet->recordCount_)) {
    throw EDatabaseError(FormatMessage(SIndexOutOfRange, {value}));
  }
  dataSet->activeRecord_ = index;
}

int TDataLink::RecordCount() const {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !active_) return 0;
  // Example: 10 ring rows, firstRecord_ 8, BufferCount 5 give 2.
  return std::clamp(dataSet->recordCount_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
  // Read after the source's Edit, since entering edit mode updates editing_ through deUpdateState
  // when controls are not disabled.
  return editing_;
}

void TDataLink::UpdateRecord() {
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    // Cleared on failure too, otherwise the link would skip every later record change.
    updating_ = false;
    throw;
  }
  updating_ = false;
}

}  // namespace platform
