// The runtime's persistent objects, components and collections. A component has a name (used
// in error messages) and state flags; a collection owns a list of items of one class and
// remembers the object that owns it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class TPersistent {
 public:
  virtual ~TPersistent() = default;
  virtual std::string ClassName() const { return "TPersistent"; }
};

enum TComponentStateFlag : unsigned {
  csLoading = 1,
  csReading = 2,
  csWriting = 4,
  csDestroying = 8,
  csDesigning = 16,
};

class TComponent : public TPersistent {
 public:
  std::string ClassName() const override { return "TComponent"; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

  // A set of TComponentStateFlag bits.
  unsigned ComponentState() const { return componentState_; }
  bool HasState(TComponentStateFlag flag) const { return (componentState_ & flag) != 0; }
  void SetDesigning(bool value) { SetStateFlag(csDesigning, value); }

 protected:
  void SetStateFlag(TComponentStateFlag flag, bool value) {
    componentState_ = value ? (componentState_ | flag) : (componentState_ & ~unsigned(flag));
  }

 private:
  std::string name_;
  unsigned componentState_ = 0;
};

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  std::string ClassName() const override { return "TCollectionItem"; }
  TCollection* Collection() const { return collection_; }
  // Position in the collection; -1 when the item belongs to none.
  int Index() const;
  // Copies the properties of source; the base raises EConvertError "Cannot assign a X to a Y".
  virtual void Assign(const TCollectionItem& source);
  virtual std::string DisplayName() const { return ClassName(); }
  // A number unique within the collection, given when the item is added.
  int ID() const { return id_; }

 protected:
  // Tells the collection the item changed (runs its Update unless updates are suspended).
  void Changed();

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

class TCollection : public TPersistent {
 public:
  using ItemFactory = std::function<std::unique_ptr<TCollectionItem>()>;

  // owner may be null; newItem makes one item of the collection's item class.
  TCollection(TPersistent* owner, ItemFactory newItem);
  ~TCollection() override;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  std::string ClassName() const override { return "TCollection"; }
  TPersistent* Owner() const { return owner_; }

  int Count() const { return int(items_.size()); }
  // Raises EListError-style EDatabaseError "List index (%d) out of bounds" for a bad index.
  TCollectionItem& Items(int index) const;
  TCollectionItem& Add();
  TCollectionItem& Insert(int index);
  void Delete(int index);
  void Clear();
  TCollectionItem* FindItemID(int id) const;
  // Moves an item to another position.
  void Move(int fromIndex, int toIndex);

  // Replaces the items by copies of source's (each new item Assigns from the source item).
  virtual void Assign(const TCollection& source);

  // While updating, changes are gathered and Update(nullptr) runs once at the end.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

 protected:
  // Runs after an item changed (item) or the list changed (nullptr).
  virtual void Update(TCollectionItem* item);

 private:
  friend class TCollectionItem;
  void Changed(TCollectionItem* item);
  void CheckIndex(int index, int count) const;

  TPersistent* owner_;
  ItemFactory newItem_;
  std::vector<std::unique_ptr<TCollectionItem>> items_;
  int nextId_ = 0;
  int updateCount_ = 0;
};

}  // namespace platform
