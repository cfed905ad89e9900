// The address book's table dataset: TDbf behind the window's seam.
#include <memory>

#include "app/table_dataset.h"
#include "dataset/dbf.h"

namespace app {

namespace {

class TDbfTable : public TTableDataSet {
 public:
  platform::TDataSet& DataSet() override { return dbf_; }
  void SetTableName(const std::string& fileName) override { dbf_.SetTableName(fileName); }
  void SetTableLevel(int level) override { dbf_.SetTableLevel(level); }
  bool Exclusive() const override { return dbf_.Exclusive(); }
  void SetExclusive(bool value) override { dbf_.SetExclusive(value); }
  void CreateTable() override { dbf_.CreateTable(); }
  // The dataset has no index support yet: the LastName index of a new address table is not
  // written, and the table stays in physical order (which it would be in anyway).
  void AddIndex(const std::string&, const std::string&) override {}

 private:
  dbf::TDbf dbf_;
};

}  // namespace

std::unique_ptr<TTableDataSet> MakeDbfTable() {
  return std::make_unique<TDbfTable>();
}

}  // namespace app
