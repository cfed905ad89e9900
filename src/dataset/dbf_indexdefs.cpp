// Index definitions of a TDbf.
#include "dataset/dbf_indexdefs.h"

#include "platform/db/text_convert.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"

namespace dbf {

namespace {

// Key expressions are compared as the user's locale upper-cases them, without blanks around.
std::string NormalisedExpression(const std::string& text) {
  return platform::UpperCase(platform::Trim(text), platform::GetACP(),
                             platform::GetUserDefaultLCID());
}

}  // namespace

void TDbfIndexDef::Assign(const platform::TCollectionItem& source) {
  const auto* def = dynamic_cast<const TDbfIndexDef*>(&source);
  if (def == nullptr) {
    platform::TCollectionItem::Assign(source);
    return;
  }
  // The automatic mark stays this item's own: a copy the application keeps is its entry.
  indexFile_ = def->indexFile_;
  sortField_ = def->sortField_;
  options_ = def->options_;
  Changed();
}

void TDbfIndexDef::SetIndexFile(const std::string& value) {
  // A tag name is upper-cased as dBase stores it; a file name keeps its letters, which name
  // another file on a case-sensitive file system.
  const std::string trimmed = platform::Trim(value);
  indexFile_ = trimmed.find('.') == std::string::npos ? NormalisedExpression(trimmed) : trimmed;
  Changed();
}

void TDbfIndexDef::SetSortField(const std::string& value) {
  sortField_ = NormalisedExpression(value);
  Changed();
}

void TDbfIndexDef::SetOptions(TIndexOptions value) {
  options_ = value;
  Changed();
}

TDbfIndexDefs::TDbfIndexDefs(platform::TPersistent* owner)
    : TCollection(owner, [] { return std::make_unique<TDbfIndexDef>(); }) {}

TDbfIndexDef& TDbfIndexDefs::Items(int index) const {
  return static_cast<TDbfIndexDef&>(TCollection::Items(index));
}

TDbfIndexDef& TDbfIndexDefs::Add() {
  return static_cast<TDbfIndexDef&>(TCollection::Add());
}

TDbfIndexDef* TDbfIndexDefs::FindIndexDefByName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (Items(i).IndexFile() == name) return &Items(i);
  }
  return nullptr;
}

TDbfIndexDef* TDbfIndexDefs::FindIndexDefByFields(const std::string& fields) const {
  const std::string wanted = NormalisedExpression(fields);
  if (wanted.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    if (NormalisedExpression(Items(i).SortField()) == wanted) return &Items(i);
  }
  return nullptr;
}

void TDbfIndexDefs::RemoveAutomatic() {
  for (int i = Count() - 1; i >= 0; --i) {
    if (Items(i).Automatic()) Delete(i);
  }
}

}  // namespace dbf
