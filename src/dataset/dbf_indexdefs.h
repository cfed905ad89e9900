// TDbfIndexDefs: the index definitions a TDbf publishes. Each TDbfIndexDef names an index (an
// MDX tag name without extension, or an index file name with one), its key expression and its
// options. Entries the application adds stay across opens and are opened with the table;
// entries the dataset adds itself from the production MDX are marked automatic and removed
// again at close.
#pragma once

#include <string>

#include "index/index_file.h"
#include "platform/db/collection.h"

namespace dbf {

class TDbfIndexDef : public platform::TCollectionItem {
 public:
  std::string ClassName() const override { return "TDbfIndexDef"; }
  void Assign(const platform::TCollectionItem& source) override;

  // Stored trimmed; a tag name (no extension) and the key expression also upper-cased.
  const std::string& IndexFile() const { return indexFile_; }
  void SetIndexFile(const std::string& value);
  const std::string& SortField() const { return sortField_; }
  void SetSortField(const std::string& value);
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions value);
  // Added by the dataset from the production MDX; removed at close. Assign leaves it alone.
  bool Automatic() const { return automatic_; }
  void SetAutomatic(bool value) { automatic_ = value; }

 private:
  std::string indexFile_;
  std::string sortField_;
  TIndexOptions options_ = 0;
  bool automatic_ = false;
};

class TDbfIndexDefs : public platform::TCollection {
 public:
  explicit TDbfIndexDefs(platform::TPersistent* owner);
  std::string ClassName() const override { return "TDbfIndexDefs"; }

  TDbfIndexDef& Items(int index) const;
  TDbfIndexDef& Add();
  // The first definition whose IndexFile is exactly name (case-sensitive); nullptr when none.
  TDbfIndexDef* FindIndexDefByName(const std::string& name) const;
  // The first definition whose key expression equals fields, both trimmed and upper-cased;
  // nullptr for an empty text or when none matches.
  TDbfIndexDef* FindIndexDefByFields(const std::string& fields) const;
  // Removes the automatic entries (at close).
  void RemoveAutomatic();
};

}  // namespace dbf
