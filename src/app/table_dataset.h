// TTableDataSet: what the address book needs of its table dataset beyond the framework's
// TDataSet — naming the table file, the table level, the exclusive flag, creating a table from
// the field definitions and adding an index. The window owns one; the program gives it the
// dBase dataset, tests may give it another.
#pragma once

#include <memory>
#include <string>

#include "platform/db/dataset.h"

namespace app {

class TTableDataSet {
 public:
  virtual ~TTableDataSet() = default;

  virtual platform::TDataSet& DataSet() = 0;
  // The file name as chosen; its directory becomes the table's path.
  virtual void SetTableName(const std::string& fileName) = 0;
  virtual void SetTableLevel(int level) = 0;
  virtual bool Exclusive() const = 0;
  virtual void SetExclusive(bool value) = 0;
  // Writes a new table from DataSet().FieldDefs(); the dataset stays closed.
  virtual void CreateTable() = 0;
  // Adds an index named name on the key fields (the dataset is open).
  virtual void AddIndex(const std::string& name, const std::string& fields) = 0;
  // The index whose key is exactly the field (empty when the table has none), and the index
  // ordering the records (empty: physical order). A dataset without indexes keeps the defaults.
  virtual std::string IndexOnField(const std::string& /*field*/) const { return {}; }
  virtual std::string IndexName() const { return {}; }
  virtual void SetIndexName(const std::string& /*name*/) {}
};

// The dBase table dataset the program uses.
std::unique_ptr<TTableDataSet> MakeDbfTable();

}  // namespace app
