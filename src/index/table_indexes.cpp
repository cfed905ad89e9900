// The index files of one table: opening, the production-index link, and index management.
#include "index/table_indexes.h"

#include <algorithm>
#include <filesystem>

#include "expr/dbf_parser.h"
#include "expr/expr_errors.h"
#include "index/cdx_header_layout.h"
#include "platform/os/file_services.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_header_layout.h"

namespace dbf {

namespace {

std::string ExtensionOf(const std::string& name) {
  return platform::AsciiUpper(std::filesystem::path(name).extension().string());
}

bool IsMemoryMode(PagedFileMode mode) {
  return mode == pmMemoryNew || mode == pmMemoryExisting;
}

// A new MDX tag's name as the tag table holds it, refused rather than cut or changed: letters,
// digits and _ (found again by their upper case), as many as an entry of the file's layout has
// room for.
void CheckTagName(const std::string& name, int room) {
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!valid) throw EDbfError(Format(STRING_TAG_NAME_INVALID, {name}));
  if (int(name.size()) > room) throw EDbfError(Format(STRING_TAG_NAME_TOO_LONG, {name, room}));
}

}  // namespace

TTableIndexes::TTableIndexes(TDbfFile& table) : table_(table) {}

TTableIndexes::~TTableIndexes() {
  try {
    Close();
  } catch (...) {
  }
}

PagedFileMode TTableIndexes::IndexMode(bool create) const {
  switch (table_.Mode()) {
    case pmMemoryNew:
    case pmMemoryExisting:
      return pmMemoryNew;
    case pmExclusiveNew:
    case pmExclusiveExisting:
      return create ? pmExclusiveNew : pmExclusiveExisting;
    case pmSharedNew:
    case pmSharedExisting:
      return create ? pmSharedNew : pmSharedExisting;
    default:
      return pmReadOnly;
  }
}

bool TTableIndexes::InMemory() const {
  return IsMemoryMode(table_.Mode());
}

std::string TTableIndexes::ResolveName(const std::string& fileName) const {
  // A memory table's index files are names only: nothing on disk is looked at.
  if (InMemory()) return fileName;
  std::filesystem::path path(fileName);
  if (path.is_relative()) path = std::filesystem::path(table_.FileName()).parent_path() / path;
  const std::string found = platform::FindFileIgnoringCase(path.string());
  return found.empty() ? path.string() : found;
}

TIndexFile& TTableIndexes::Attach(std::unique_ptr<TIndexFile> file, bool production) {
  TIndexFile& attached = *file;
  files_.push_back(std::move(file));
  if (production) production_ = &attached;
  table_.AddRecordChangeListener(&attached);
  return attached;
}

void TTableIndexes::Detach(TIndexFile* file) {
  table_.RemoveRecordChangeListener(file);
  if (production_ == file) production_ = nullptr;
  files_.erase(std::remove_if(files_.begin(), files_.end(),
                              [file](const auto& f) { return f.get() == file; }),
               files_.end());
}

void TTableIndexes::Close() {
  std::exception_ptr failure;
  for (auto& file : files_) {
    table_.RemoveRecordChangeListener(file.get());
    try {
      file->Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  files_.clear();
  production_ = nullptr;
  if (failure) std::rethrow_exception(failure);
}

void TTableIndexes::CheckUsable() {
  for (auto& file : files_) {
    const int tag = file->FirstUnusableTag();
    if (tag < 0) continue;
    TIndexTagSlot& slot = file->Tag(tag);
    table_.SetIndexesNotMaintained(
        true,
        Format(STRING_INDEX_TAG_UNUSABLE, {slot.name, file->FileName(), slot.unusableReason}));
    return;
  }
  table_.SetIndexesNotMaintained(false);
}

void TTableIndexes::OpenChecked(TIndexFile& file) {
  file.Open();
  if (!file.CloseRequested()) return;
  // The owner left the file unused (or had no say): its keys are in an order this table
  // cannot keep, so it is neither read nor kept in step.
  file.Close();
  throw EDbfError(Format(STRING_INDEX_LOCALE_REFUSED, {file.FileName()}), file.FileName());
}

void TTableIndexes::OpenProductionIndex() {
  if (production_ || !table_.ProductionIndexLinked() || InMemory()) return;
  // A FoxPro table's byte 28 flags its structural .cdx, a dBase table's its .mdx.
  const std::string name =
      platform::FindFileIgnoringCase(table_.CompanionFileName(table_.ProductionIndexExtension()));
  if (name.empty()) return;
  auto file = std::make_unique<TIndexFile>(&table_);
  file->SetFileName(name);
  file->SetMode(IndexMode(false));
  OpenChecked(*file);
  MendIncomplete(Attach(std::move(file), true));
  CheckUsable();
}

TIndexFile& TTableIndexes::OpenIndexFile(const std::string& fileName) {
  const std::string name = ResolveName(fileName);
  for (auto& file : files_) {
    if (file->FileName() == name) return *file;
  }
  // A memory table has only the indexes made for it since it was opened.
  if (InMemory()) throw EDbfError(Format(STRING_INDEX_NOT_FOUND, {fileName}));
  auto file = std::make_unique<TIndexFile>(&table_);
  file->SetFileName(name);
  file->SetMode(IndexMode(false));
  OpenChecked(*file);
  TIndexFile& attached = Attach(std::move(file), false);
  MendIncomplete(attached);
  CheckUsable();
  return attached;
}

TIndexFile* TTableIndexes::FindIndexFile(const std::string& name, int* tag) const {
  const std::string upper = platform::AsciiUpper(name);
  for (const auto& file : files_) {
    if (!file->HasNamedTags()) {
      const std::string base =
          platform::AsciiUpper(std::filesystem::path(file->FileName()).filename().string());
      const std::string stem =
          platform::AsciiUpper(std::filesystem::path(file->FileName()).stem().string());
      if (upper == base || upper == stem || upper == platform::AsciiUpper(file->FileName())) {
        if (tag) *tag = 0;
        return file.get();
      }
      continue;
    }
    const int i = file->IndexOf(name);
    if (i >= 0) {
      if (tag) *tag = i;
      return file.get();
    }
  }
  return nullptr;
}

void TTableIndexes::MendIncomplete(TIndexFile& file) {
  if (!file.Incomplete() || table_.Mode() == pmReadOnly || file.Mode() == pmReadOnly) return;
  // Rebuilt while nobody else has the table; when others do, searches refuse the file, and so
  // do the changes that would go through it, until one program gets it alone or check mends it.
  try {
    AcquireExclusive();
  } catch (const EDbfError&) {
    return;
  }
  try {
    file.RebuildIndex(-1, rebuildProgress_);
  } catch (const EExpressionError&) {
    // A key that cannot be evaluated (a division by zero) stops the open that mends the file.
    ReleaseExclusive();
    throw;
  } catch (const EDbfError&) {
    // A tag whose key cannot be computed, a key violation, a failed write: the file stays
    // marked and refused, and check --repair names what stops the rebuild.
  } catch (...) {
    ReleaseExclusive();
    throw;
  }
  ReleaseExclusive();
}

void TTableIndexes::AcquireExclusive() {
  table_.AcquireExclusive();
  for (auto& file : files_) file->AcquireExclusive();
  bool exclusive = !table_.IsShared() && table_.Mode() != pmReadOnly;
  for (auto& file : files_) exclusive = exclusive && !file->IsShared();
  if (!exclusive) {
    ReleaseExclusive();
    throw EDbfError(STRING_NEED_EXCLUSIVE_ACCESS);
  }
}

void TTableIndexes::ReleaseExclusive() {
  for (auto& file : files_) file->ReleaseExclusive();
  table_.ReleaseExclusive();
}

void TTableIndexes::LinkProductionIndex(bool linked) {
  if (table_.ProductionIndexLinked() == linked) return;
  table_.SetProductionIndexLink(linked);
  table_.SetHeaderChanged(true);
  table_.StoreHeader();
  // An exclusive open keeps the header in memory until a flush: the link goes to disk now, or
  // a crash would leave an MDX that no open of the table looks for.
  table_.SaveHeader();
}

void TTableIndexes::CreateIndex(const std::string& fileName, const std::string& tagName,
                                const std::string& expression, TIndexOptions options,
                                const std::string& forExpression, const TProgress& progress) {
  // A memory table's indexes live in memory streams as long as the indexes stay open.
  const bool memory = InMemory();
  const std::string extension = ExtensionOf(fileName);
  const bool ndx = extension == ".NDX";
  // An NDX file, or a FoxPro compact IDX, holds one index, named as the file.
  const bool single = ndx || extension == ".IDX";
  if (!fileName.empty() && !single && extension != ".MDX" && extension != ".CDX") {
    throw EDbfError(Format(STRING_INDEX_NOT_FOUND, {fileName}));
  }
  // Names in upper case, as dBase stores them; text constants as they were written.
  const std::string keyText = UpperCaseNames(expression);
  const std::string forText = UpperCaseNames(forExpression);
  // Expressions are compiled and checked to fit the header, and exclusivity taken, before any
  // file is touched.
  TIndexFile::CheckIndexTexts(keyText, forText);
  {
    // A tag goes into the production MDX, or into a file opened by name, in its layout; a new
    // file takes its table's.
    if (!single) {
      const TIndexFile* target = fileName.empty() ? production_ : nullptr;
      for (const auto& open : files_) {
        if (!fileName.empty() && open->FileName() == ResolveName(fileName)) target = open.get();
      }
      // Tag names hold 10 characters in CDX and dBase IV files, 32 in dBase 7 files.
      const bool cdx =
          target ? target->IsCdx()
                 : (fileName.empty() ? table_.TableVersionOf() == tvFoxPro : extension == ".CDX");
      const bool dbase7 =
          target ? target->IndexVersion() == ivDBase7 : table_.TableVersionOf() >= tvDBase7 && !cdx;
      if (cdx && (options & ixPrimary)) throw EDbfError(STRING_CDX_DISTINCT);
      CheckTagName(tagName, cdx ? kCdxTagNameLength
                                : (dbase7 ? TMdx7Tag(nullptr).NameLength()
                                          : TMdx4Tag(nullptr).NameLength()));
    }
    CheckStringsClosed(expression, "Index key");
    CheckStringsClosed(forExpression, "FOR condition");
    TDbfParser probe(&table_);
    probe.Parse(expression);
    if (!forExpression.empty()) {
      if (ndx) throw EDbfError(STRING_NDX_FOR_CONDITION);
      TDbfParser forProbe(&table_);
      forProbe.Parse(forExpression);
      if (forProbe.GetResultKind() != rkBoolean) {
        throw EDbfError(Format(STRING_FOR_NOT_LOGICAL, {forExpression}));
      }
    }
  }
  AcquireExclusive();
  TIndexFile* createdFile = nullptr;
  try {
    // The production index: a FoxPro table's structural .cdx, another table's .mdx.
    const bool production = fileName.empty();
    const std::string name = fileName.empty()
                                 ? table_.CompanionFileName(table_.ProductionIndexExtension())
                                 : ResolveName(fileName);
    TIndexFile* file = production ? production_ : nullptr;
    if (!file) {
      for (auto& open : files_) {
        if (open->FileName() == name) file = open.get();
      }
    }
    if (file && single) {
      // An NDX or IDX holds one index: a new one replaces the file.
      Detach(file);
      file = nullptr;
    }
    bool newFile = false;
    if (!file) {
      auto created = std::make_unique<TIndexFile>(&table_);
      created->SetFileName(name);
      newFile = memory || single || platform::FindFileIgnoringCase(name).empty();
      if (single && !newFile) platform::DeleteFile(name);
      created->SetMode(IndexMode(newFile));
      created->SetCreateIfMissing(true);
      OpenChecked(*created);
      file = &Attach(std::move(created), production);
    }
    const std::string tagLabel = single ? std::string() : tagName;
    // An existing file gets its header and size back when the new tag cannot be made; what
    // its other tags changed in memory is written first.
    if (!newFile) file->Flush();
    const std::vector<uint8_t> headerBefore(file->HeaderBuffer(),
                                            file->HeaderBuffer() + file->HeaderSize());
    const int64_t sizeBefore = newFile ? 0 : file->PagesInFile() * TIndexFile::kPageUnit;
    try {
      file->CreateIndex(keyText, tagLabel, options, forText, true, progress);
    } catch (...) {
      if (newFile) {
        Detach(file);
        if (!memory) platform::DeleteFile(name);
      } else if (file->HasNamedTags()) {
        std::copy(headerBefore.begin(), headerBefore.end(), file->HeaderBuffer());
        file->DropUnwrittenNodes();
        file->SetHeaderChanged(true);
        file->SaveHeader();
        file->SetFileSize(sizeBefore);
        // Read again, as the restored header says.
        file->Close();
        file->SetMode(IndexMode(false));
        file->Open();
      }
      throw;
    }
    // A memory table's header names no production index: none exists beside it on disk.
    if (production && !memory) LinkProductionIndex(true);
    CheckUsable();
    createdFile = newFile ? file : nullptr;
  } catch (...) {
    ReleaseExclusive();
    throw;
  }
  ReleaseExclusive();
  // A file made while the table was taken exclusively is shared again with the table.
  if (createdFile && table_.IsShared()) {
    createdFile->Close();
    createdFile->SetMode(IndexMode(false));
    createdFile->Open();
  }
}

void TTableIndexes::RebuildIndex(const std::string& name, const TProgress& progress) {
  int tag = -1;
  TIndexFile* file = nullptr;
  if (!name.empty()) {
    file = FindIndexFile(name, &tag);
    if (!file) throw EDbfError(Format(STRING_INDEX_NOT_FOUND, {name}));
  }
  AcquireExclusive();
  try {
    if (file) {
      file->RebuildIndex(tag, progress);
    } else {
      for (auto& each : files_) each->RebuildIndex(-1, progress);
    }
  } catch (...) {
    ReleaseExclusive();
    throw;
  }
  ReleaseExclusive();
}

void TTableIndexes::DeleteIndex(const std::string& name) {
  int tag = -1;
  TIndexFile* file = FindIndexFile(name, &tag);
  if (!file) throw EDbfError(Format(STRING_INDEX_NOT_FOUND, {name}));
  AcquireExclusive();
  try {
    if (file->HasNamedTags() && file->TagCount() > 1) {
      file->DeleteIndex(file->Tag(tag).name);
    } else if (file->HasNamedTags()) {
      // Other programs take an MDX without tags for a damaged file: the last tag takes the
      // file with it, and a production index's link in byte 28 goes first, so the table never
      // names a file that is gone.
      const std::string fileName = file->FileName();
      if (file == production_ && !InMemory()) LinkProductionIndex(false);
      Detach(file);
      if (!InMemory()) platform::DeleteFile(fileName);
    } else {
      const std::string fileName = file->FileName();
      Detach(file);
      if (!InMemory()) platform::DeleteFile(fileName);
    }
  } catch (...) {
    ReleaseExclusive();
    throw;
  }
  ReleaseExclusive();
  CheckUsable();
}

}  // namespace dbf
