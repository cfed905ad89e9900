// TDataSource connects one dataset to any number of data links; TDataLink is what a
// data-aware control (grid, navigator, master-detail link) derives from to follow the
// dataset: it is told when the dataset opens or closes, scrolls, changes its records or state,
// and it sees a window of the dataset's record ring of its own size (BufferCount).
//
// Lifetimes: the dataset, the source and the links only point at each other; whichever is
// destroyed first detaches itself, and the others see a source without dataset (inactive) or
// a link without source.
#pragma once

#include <functional>
#include <vector>

#include "platform/db/collection.h"
#include "platform/db/dataset.h"

namespace platform {

class TDataSource : public TComponent {
 public:
  using TDataChangeEvent = std::function<void(TDataSource&, TField* field)>;
  using TNotifyEvent = std::function<void(TDataSource&)>;

  TDataSource() = default;
  explicit TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }
  ~TDataSource() override;
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  std::string ClassName() const override { return "TDataSource"; }
  TDataSet* DataSet() const { return dataSet_; }
  // Raises "Circular datalinks are not allowed" when dataSet's master chain leads back here.
  void SetDataSet(TDataSet* dataSet);
  // The dataset's state while enabled and bound, else dsInactive.
  TDataSetState State() const { return state_; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Whether a link's Edit may put the dataset into edit mode (on by default).
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool value) { autoEdit_ = value; }
  // dataSet is this source's dataset or a master of it (through GetDataSource).
  bool IsLinkedTo(const TDataSet* dataSet) const;
  // Puts the dataset into edit mode when AutoEdit is on and it is browsing.
  void Edit();

  // field: the changed field, or null when the record as a whole changed.
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnStateChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent event, TField* field, int info);
  void NotifyLinks(TDataEvent event, TField* field, int info);
  void UpdateState();
  void AddLink(TDataLink* link);
  void RemoveLink(TDataLink* link);
  // Called by a dataset that is being destroyed.
  void DataSetDestroyed();

  TDataSet* dataSet_ = nullptr;
  TDataSetState state_ = dsInactive;
  bool enabled_ = true;
  bool autoEdit_ = true;
  std::vector<TDataLink*> links_;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }
  // The source's dataset is open (and the source enabled).
  bool Active() const { return active_; }
  // The dataset is in edit or insert mode and the link is not read-only.
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);

  // The number of records the control shows; the dataset's ring is at least this big.
  int BufferCount() const { return bufferCount_; }
  void SetBufferCount(int value);
  // The active record's row in the link's window (0 .. BufferCount-1). Setting it makes
  // another row's record the dataset's active record, for reading its fields (a grid paints
  // its rows this way and then restores the row).
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  // Records available in the link's window.
  int RecordCount() const;

  // Asks the dataset into edit mode through the source (AutoEdit); answers Editing.
  bool Edit();
  // Makes the link write pending control values into the fields (runs UpdateData once).
  void UpdateRecord();

  // --- Notifications, in the order the dataset sends them ---
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  // field: the changed field, or null when the whole record changed.
  virtual void RecordChanged(TField*) {}
  // The records of the ring changed; the base runs RecordChanged(nullptr).
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // The window moved by distance rows toward the end of the data (negative: toward the
  // start); the base runs DataSetChanged.
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  // Write pending control values into the fields.
  virtual void UpdateData() {}
  // A control that edits field focuses itself and sets field to null.
  virtual void FocusControl(TField*&) {}
  // The dataset is about to leave the current record or mode.
  virtual void CheckBrowseMode() {}

 private:
  friend class TDataSource;
  friend class TDataSet;

  void DataEvent(TDataEvent event, TField* field, int info);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  // Keeps the active record inside the window; answers how far the window moved.
  int UpdateRange(int shiftedFirst);
  void SourceDestroyed();

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
  int bufferCount_ = 1;
  // Ring index of the link's first row.
  int firstRecord_ = 0;
};

}  // namespace platform
