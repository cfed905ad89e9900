// TTableIndexes: the index files open on one table - its production MDX (the .mdx beside the
// table that header byte 28 links) and any NDX or other MDX files opened by name. Every file
// is registered with the table as a record-change listener, so each append, post, delete and
// rollback through the table reaches every tag. It also creates, rebuilds and deletes indexes;
// those need the table exclusively, which is checked before anything on disk changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "index/index_file.h"
#include "tablefile/table_pack.h"

namespace dbf {

class TDbfFile;

class TTableIndexes : public TPackParticipant {
 public:
  using TProgress = std::function<void(int64_t done, int64_t total)>;

  explicit TTableIndexes(TDbfFile& table);
  ~TTableIndexes() override;
  TTableIndexes(const TTableIndexes&) = delete;
  TTableIndexes& operator=(const TTableIndexes&) = delete;

  // Opens the production index when the table links one and it exists. A tag whose key the
  // engine cannot compute leaves the table readable only, with a message naming the tag.
  void OpenProductionIndex();
  // Opens an existing NDX or MDX file by name (relative names beside the table).
  TIndexFile& OpenIndexFile(const std::string& fileName);
  // Flushes and closes every index file, unregistering them from the table.
  void Close();

  // Progress of the rebuild an open runs on a file found marked (OpenProductionIndex,
  // OpenIndexFile): keys collected of all to collect. None by default.
  void SetRebuildProgress(TProgress progress) { rebuildProgress_ = std::move(progress); }

  TIndexFile* ProductionIndex() const { return production_; }
  int FileCount() const { return int(files_.size()); }
  TIndexFile& File(int i) { return *files_[size_t(i)]; }
  // The file holding an index name (an MDX tag name, or an NDX file's name) and the tag's
  // number in it; nullptr when no open file holds it.
  TIndexFile* FindIndexFile(const std::string& name, int* tag = nullptr) const;

  // Creates an index and fills it from every record. fileName empty: a tag of the production
  // MDX (the file is created and linked when missing); a .ndx name: that NDX file, made anew;
  // another .mdx name: a tag added to that file, which is opened as it is when it exists. An
  // existing tag of the same name is replaced. Nothing is left behind when a step fails.
  // A memory table's indexes are memory streams too, under the names given; they last while
  // the indexes stay open and leave the table's header and the disk alone.
  void CreateIndex(const std::string& fileName, const std::string& tagName,
                   const std::string& expression, TIndexOptions options,
                   const std::string& forExpression = std::string(),
                   const TProgress& progress = nullptr);
  // Refills one index (by name) or, with an empty name, every tag of every open file.
  void RebuildIndex(const std::string& name, const TProgress& progress = nullptr);
  // Deletes a tag (MDX) or the whole NDX file. The last tag of an MDX takes the file with it
  // (and, for the production MDX, the table's link to it in byte 28).
  void DeleteIndex(const std::string& name);

  // Pack and zap of the table (index_pack.cpp): every open index file is written anew beside
  // itself for the packed table, then read again once the new files are in place.
  int PackedKeysPerRecord() const override;
  void WritePackedFiles(TDbfFile& packed, const std::vector<int32_t>& renumbered,
                        std::vector<TFileReplacement>& replacements,
                        const TPackProgress& progress) override;
  void ReopenPackedFiles() override;

 private:
  PagedFileMode IndexMode(bool create) const;
  bool InMemory() const;
  std::string ResolveName(const std::string& fileName) const;
  // Opens the file, or raises when its locale check asked to leave it closed.
  void OpenChecked(TIndexFile& file);
  TIndexFile& Attach(std::unique_ptr<TIndexFile> file, bool production);
  void Detach(TIndexFile* file);
  // Takes the table (and every open index file) exclusively for a structural change, or
  // raises "Exclusive access is required for this operation." having changed nothing.
  void AcquireExclusive();
  void ReleaseExclusive();
  void CheckUsable();
  // Rebuilds a file found marked as not completely written, when the table can be written and
  // taken exclusively; otherwise the file stays refused to searches.
  void MendIncomplete(TIndexFile& file);
  // Sets (or clears) byte 28, the table's link to its production MDX.
  void LinkProductionIndex(bool linked);

  TDbfFile& table_;
  std::vector<std::unique_ptr<TIndexFile>> files_;
  TIndexFile* production_ = nullptr;
  TProgress rebuildProgress_;
};

}  // namespace dbf
