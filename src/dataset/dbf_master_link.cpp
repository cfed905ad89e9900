// The master-detail link of TDbf.
#include "dataset/dbf_master_link.h"

#include "dataset/dbf.h"

namespace dbf {

TDbfMasterLink::TDbfMasterLink(TDbf& detail) : detail_(detail) {}

TDbfMasterLink::~TDbfMasterLink() {
  OnMasterChange = nullptr;
  OnMasterDisable = nullptr;
}

void TDbfMasterLink::SetFieldNames(const std::string& value) {
  // An unchanged expression returns early, so the detail is neither recompiled nor notified.
  if (value == fieldNames_) return;
  fieldNames_ = value;
  ActiveChanged();
}

TDbf* TDbfMasterLink::Master() const {
  return dynamic_cast<TDbf*>(DataSet());
}

bool TDbfMasterLink::MasterEmpty() const {
  TDbf* master = Master();
  return master == nullptr || !master->Active() || master->IsEmpty() ||
         master->CurrentRecordImage() == nullptr;
}

// Master() is not checked for nullptr here: callers must first see ValidExpression() true and
// MasterEmpty() false.
const char* TDbfMasterLink::MasterKeyValue() {
  TDbf* master = Master();
  return parser_.EvaluateRecord(master->CurrentRecordImage(), master->PhysicalRecNo());
}

void TDbfMasterLink::ActiveChanged() {
  TDbf* master = Master();
  // Cleared before parsing, so a failed Parse or a missing master table leaves the expression
  // invalid.
  validExpression_ = false;
  if (Active() && master != nullptr && master->DbfFile() != nullptr && !fieldNames_.empty()) {
    parser_.SetTableFile(master->DbfFile());
    try {
      parser_.Parse(fieldNames_);
    } catch (...) {
      // The detail is left unrestricted, then hears why.
      if (detail_.Active() && OnMasterChange) OnMasterChange();
      throw;
    }
    validExpression_ = true;
  } else {
    // The master's table may be gone: nothing of it stays bound.
    parser_.SetTableFile(nullptr);
  }
  // A closed detail is never notified; an open one restricts to the new key while the link is
  // active and drops the restriction otherwise.
  if (!detail_.Active()) return;
  if (Active()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

// A changed master layout recompiles the expression against the table, as activation does.
void TDbfMasterLink::LayoutChanged() {
  ActiveChanged();
}

void TDbfMasterLink::RecordChanged(platform::TField* /*field*/) {
  // While the master is in dsSetKey, its record buffer holds a key being entered rather than a
  // moved record.
  if (DataSource() == nullptr || DataSource()->State() == platform::dsSetKey) return;
  if (detail_.Active() && OnMasterChange) OnMasterChange();
}

void TDbfMasterLink::CheckBrowseMode() {
  if (detail_.Active()) detail_.CheckBrowseMode();
}

}  // namespace dbf
