// Collections of owned items.
#include "platform/db/collection.h"

#include "platform/db/db_consts.h"
#include "platform/db/db_error.h"

namespace platform {

// A linear search by address, so the result follows Insert, Delete and Move; -1 for an item with
// no collection.
int TCollectionItem::Index() const {
  if (collection_ == nullptr) return -1;
  for (int i = 0; i < collection_->Count(); ++i) {
    if (&collection_->Items(i) == this) return i;
  }
  return -1;
}

// The base item cannot copy another, so TCollection::Assign raises this conversion error unless
// its items override Assign.
void TCollectionItem::Assign(const TCollectionItem& source) {
  throw EConvertError(FormatMessage(SAssignError, {source.ClassName(), ClassName()}));
}

void TCollectionItem::Changed() {
  if (collection_ != nullptr) collection_->Changed(this);
}

TCollection::TCollection(TPersistent* owner, ItemFactory newItem)
    : owner_(owner), newItem_(std::move(newItem)) {}

// Popping from the back destroys the last item first.
TCollection::~TCollection() {
  // Items go from the last to the first, so each still sees a consistent list.
  while (!items_.empty()) items_.pop_back();
}

// count is the number of valid positions: Insert passes Count() + 1, so with three items Insert(3)
// appends and Insert(4) raises.
void TCollection::CheckIndex(int index, int count) const {
  if (index < 0 || index >= count) {
    throw EDatabaseError(FormatMessage(SIndexOutOfRange, {index}));
  }
}

TCollectionItem& TCollection::Items(int index) const {
  CheckIndex(index, Count());
  return *items_[size_t(index)];
}

TCollectionItem& TCollection::Add() {
  return Insert(Count());
}

TCollectionItem& TCollection::Insert(int index) {
  CheckIndex(index, Count() + 1);
  std::unique_ptr<TCollectionItem> item = newItem_();
  item->collection_ = this;
  // Ids only grow and are never reused, so FindItemID keeps finding an item after moves and
  // deletions.
  item->id_ = nextId_++;
  TCollectionItem& ref = *item;
  items_.insert(items_.begin() + index, std::move(item));
  Changed(nullptr);
  return ref;
}

void TCollection::Delete(int index) {
  CheckIndex(index, Count());
  // Taken out of the list before it is destroyed, so it never sees itself half removed.
  std::unique_ptr<TCollectionItem> item = std::move(items_[size_t(index)]);
  items_.erase(items_.begin() + index);
  // Unlinked first, so the item's Changed or Index during its destruction sees no collection.
  item->collection_ = nullptr;
  item.reset();
  Changed(nullptr);
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // Update runs once, at EndUpdate, instead of after every Delete.
  BeginUpdate();
  while (!items_.empty()) Delete(Count() - 1);
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (const auto& item : items_) {
    if (item->id_ == id) return item.get();
  }
  return nullptr;
}

void TCollection::Move(int fromIndex, int toIndex) {
  CheckIndex(fromIndex, Count());
  CheckIndex(toIndex, Count());
  std::unique_ptr<TCollectionItem> item = std::move(items_[size_t(fromIndex)]);
  // toIndex counts positions after the removal: with A B C, Move(0, 2) gives B C A.
  items_.erase(items_.begin() + fromIndex);
  items_.insert(items_.begin() + toIndex, std::move(item));
  Changed(nullptr);
}

void TCollection::Assign(const TCollection& source) {
  if (&source == this) return;
  BeginUpdate();
  try {
    Clear();
    for (int i = 0; i < source.Count(); ++i) Add().Assign(source.Items(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::BeginUpdate() {
  ++updateCount_;
}

void TCollection::EndUpdate() {
  // An EndUpdate without a BeginUpdate is ignored; with nested calls only the outermost one calls
  // Update(nullptr).
  if (updateCount_ > 0 && --updateCount_ == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Changed(TCollectionItem* item) {
  if (updateCount_ == 0) Update(item);
}

}  // namespace platform
