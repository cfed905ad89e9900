// The address book's table dataset: TDbf behind the window's seam.
#include <memory>

#include "app/table_dataset.h"
#include "dataset/dbf.h"
#include "dataset/dbf_indexdefs.h"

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
  // A tag of the table's production MDX (made and linked when missing), filled from every
  // record; the dataset stays in physical order.
  void AddIndex(const std::string& name, const std::string& fields) override {
    dbf_.AddIndex(name, fields, 0);
  }
  std::string IndexOnField(const std::string& field) const override {
    const dbf::TDbfIndexDef* def = dbf_.IndexDefs().FindIndexDefByFields(field);
    return def ? def->IndexFile() : std::string();
  }
  std::string IndexName() const override { return dbf_.IndexName(); }
  void SetIndexName(const std::string& name) override { dbf_.SetIndexName(name); }

 private:
  dbf::TDbf dbf_;
};

}  // namespace

std::unique_ptr<TTableDataSet> MakeDbfTable() {
  return std::make_unique<TDbfTable>();
}

}  // namespace app
