// Pack and zap of a table file: new table and memo files written beside the old ones, the index
// layer's files written by it, all swapped in under a journal (see table_pack.h).
#include "tablefile/table_pack.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "platform/locale/locales.h"
#include "platform/os/file_services.h"
#include "platform/os/streams.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_header_layout.h"
#include "tablefile/memo_file.h"

namespace dbf {

namespace {

// Bytes read from the old table and written to the new one at a time.
constexpr int64_t kChunkBytes = 1 << 20;
// The first line of a journal; anything else is not a journal a pack wrote.
constexpr const char* kJournalMagic = "dbf pack journal 1";
// A journal names a handful of files; a larger file is not one.
constexpr int64_t kMaxJournalBytes = 64 * 1024;
constexpr const char* kTemporarySuffix = "~pack";

TPackStageHook& StageHook() {
  static TPackStageHook hook;
  return hook;
}

void ReportStage(TPackStage stage) {
  if (StageHook()) StageHook()(stage);
}

std::string FolderOf(const std::string& fileName) {
  const std::string folder = std::filesystem::path(fileName).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

std::string NameOnly(const std::string& fileName) {
  return std::filesystem::path(fileName).filename().string();
}

// Whether `name`, as a journal line, names a file a pack of the table `tableName` (both
// without folder) replaces: the table itself, its memo file under its name (found whatever the
// letter case, as an open finds it), or an index file (the production MDX or structural CDX, NDX,
// MDX, CDX and IDX files opened by name). A path with a folder part, `.` and `..` are never one.
bool IsPackedFileOf(const std::string& tableName, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return false;
  }
  if (name == tableName) return true;
  const std::filesystem::path path(name);
  const std::string extension = platform::AsciiUpper(path.extension().string());
  if (extension == ".NDX" || extension == ".MDX" || extension == ".CDX" || extension == ".IDX") {
    return true;
  }
  return (extension == ".DBT" || extension == ".FPT") &&
         platform::AsciiUpper(path.stem().string()) ==
             platform::AsciiUpper(std::filesystem::path(tableName).stem().string());
}

// A new file written front to back through the engine's stream seam, so write faults reach
// it as they reach every other file. Every short write raises EDbfWriteError.
class TNewFile {
 public:
  explicit TNewFile(const std::string& name) : name_(name) {
    FreeTemporaryName(name);
    try {
      stream_ = platform::OpenFileStream(name, platform::FileAccess::ReadWrite,
                                         platform::FileShare::DenyWrite,
                                         platform::FileCreation::CreateNew);
    } catch (const std::exception& e) {
      throw EDbfWriteError(Format(STRING_CANNOT_OPEN_FILE, {name, e.what()}), name);
    }
  }
  void Append(const void* data, int64_t length) {
    if (length > 0 && stream_->Write(data, length) != length) {
      throw EDbfWriteError(STRING_WRITE_ERROR, name_);
    }
  }
  void WriteAt(int64_t offset, const void* data, int64_t length) {
    const int64_t end = stream_->Position();
    stream_->SetPosition(offset);
    Append(data, length);
    stream_->SetPosition(end);
  }
  // Closes the file and forces it to disk.
  void Finish() {
    stream_.reset();
    if (!platform::SyncFile(name_)) throw EDbfWriteError(STRING_WRITE_ERROR, name_);
  }

 private:
  std::string name_;
  std::unique_ptr<platform::TStream> stream_;
};

// The memo file of the packed table: the memos of the live records, one after the other, each
// as its old blocks held it (the type word of a FoxPro memo is kept) with the length the data
// really has. Memos shared by several records stay shared.
class TMemoCompactor {
 public:
  TMemoCompactor(TMemoFile& old, const std::string& name, TableVersion version)
      : old_(old), foxPro_(version == tvFoxPro) {
    if (foxPro_) {
      new_ = std::make_unique<TFoxProMemoFile>(nullptr, name, pmExclusiveNew, true, old.BlockSize(),
                                               version);
    } else {
      new_ = std::make_unique<TDbaseMemoFile>(nullptr, name, pmExclusiveNew, true, old.BlockSize(),
                                              version);
    }
    FreeTemporaryName(name);
    new_->SetCreateOnlyNew(true);
    new_->OpenMemo();
    // The header as the old file has it: block size, version and whatever other programs
    // keep there; only the next free block changes.
    std::memcpy(new_->HeaderBuffer(), old.HeaderBuffer(),
                size_t(std::min(new_->HeaderSize(), old.HeaderSize())));
    blockSize_ = new_->BlockSize();
    nextBlock_ = std::max<int64_t>(1, (new_->HeaderSize() + blockSize_ - 1) / blockSize_);
  }
  ~TMemoCompactor() {
    try {
      new_->CloseMemo();
    } catch (...) {
    }
  }

  // The block the memo at oldBlock has in the new file; 0 when it is empty or none.
  int32_t Copy(int32_t oldBlock) {
    if (oldBlock <= 0) return 0;
    const auto known = moved_.find(oldBlock);
    if (known != moved_.end()) return known->second;
    old_.ReadMemo(oldBlock, data_);
    const int64_t length = data_.Size();
    int32_t block = 0;
    if (length > 0) {
      uint8_t head[kMemoBlockHeaderSize] = {};
      old_.ReadAt(head, kMemoBlockHeaderSize, int64_t(oldBlock) * old_.BlockSize());
      const bool terminated = old_.StoredMemoLength(head) < 0;
      const size_t start = pending_.size();
      if (terminated) {
        // The data ends with two 0x1A bytes.
        pending_.insert(pending_.end(), data_.Memory(), data_.Memory() + length);
        pending_.push_back(kEndOfFileMark);
        pending_.push_back(kEndOfFileMark);
      } else {
        if (foxPro_) {
          PutBE32(head + 4, uint32_t(length));
        } else {
          PutLE32(head + 4, uint32_t(length + kMemoBlockHeaderSize));
        }
        pending_.insert(pending_.end(), head, head + kMemoBlockHeaderSize);
        pending_.insert(pending_.end(), data_.Memory(), data_.Memory() + length);
      }
      const size_t used = pending_.size() - start;
      const int64_t blocks = (int64_t(used) + blockSize_ - 1) / blockSize_;
      pending_.resize(start + size_t(blocks * blockSize_), ' ');
      if (nextBlock_ > INT32_MAX - blocks) {
        throw EDbfError(Format(STRING_MEMO_FILE_FULL, {new_->FileName()}));
      }
      block = int32_t(nextBlock_);
      nextBlock_ += blocks;
      if (int64_t(pending_.size()) >= kChunkBytes) WritePending();
    }
    moved_[oldBlock] = block;
    return block;
  }

  // Writes what is left and the header with the new next free block, closes the file and
  // forces it to disk.
  void Finish() {
    WritePending();
    new_->SetNextFreeBlock(nextBlock_);
    new_->SetHeaderChanged(true);
    new_->SaveHeader();
    new_->CloseMemo();
    if (!platform::SyncFile(new_->FileName())) {
      throw EDbfWriteError(STRING_WRITE_ERROR, new_->FileName());
    }
  }

 private:
  void WritePending() {
    if (pending_.empty()) return;
    const int64_t firstBlock = nextBlock_ - int64_t(pending_.size()) / blockSize_;
    new_->WriteAt(pending_.data(), int64_t(pending_.size()), firstBlock * blockSize_);
    pending_.clear();
  }

  TMemoFile& old_;
  bool foxPro_;
  std::unique_ptr<TMemoFile> new_;
  int64_t blockSize_ = 512;
  int64_t nextBlock_ = 1;
  std::vector<uint8_t> pending_;
  platform::TMemoryStream data_;
  std::unordered_map<int32_t, int32_t> moved_;
};

// One pack or zap of an open table.
class TTablePacker {
 public:
  TTablePacker(TDbfFile& table, bool removeAll, bool compactMemo, TPackParticipant* participant,
               const TPackProgress& progress)
      : table_(table),
        removeAll_(removeAll),
        participant_(participant),
        progress_(progress),
        memo_(table.MemoFile() && table.MemoFile()->IsOpen() ? table.MemoFile() : nullptr),
        rewriteMemo_(memo_ != nullptr && (compactMemo || removeAll)),
        tableTarget_(PackTargetName(table.FileName())) {}

  void Run() {
    table_.CheckPackable();
    replacements_.clear();
    try {
      WriteTable();
      WriteParticipantFiles();
    } catch (...) {
      RemoveTemporaries();
      throw;
    }
    ReportStage(TPackStage::FilesWritten);
    const bool folderSynced = Commit();
    Reopen();
    if (!folderSynced) {
      // The files are replaced and open again; the system could not say the renames reached
      // the disk.
      const std::string folder = platform::ExpandFileName(FolderOf(tableTarget_));
      throw EDbfWriteError(STRING_WRITE_ERROR, folder,
                           "the folder's entries could not be forced to disk after the files "
                           "were replaced");
    }
    ReportStage(TPackStage::Finished);
  }

 private:
  void Progress(int64_t done) {
    if (progress_) progress_(done, total_);
  }

  // Writes the new table (and memo file) under temporary names.
  void WriteTable() {
    const int64_t records = table_.RecordCount();
    const int32_t recordSize = table_.RecordSize();
    // Records read, then keys written for every record kept (counted as if all were kept, so
    // the bar only moves forward).
    const int keysPerRecord = participant_ ? participant_->PackedKeysPerRecord() : 0;
    total_ = records * (1 + keysPerRecord);
    const std::string tableTemporary = PackTemporaryName(tableTarget_);
    std::unique_ptr<TMemoCompactor> compactor;
    if (rewriteMemo_) {
      const std::string memoTarget = PackTargetName(memo_->FileName());
      const std::string memoTemporary = PackTemporaryName(memoTarget);
      replacements_.push_back({memoTemporary, memoTarget});
      compactor = std::make_unique<TMemoCompactor>(*memo_, memoTemporary, table_.TableVersionOf());
    }
    replacements_.push_back({tableTemporary, tableTarget_});
    TNewFile out(tableTemporary);
    // The header area as it is (descriptors, FoxPro back-link, dBase 7 properties), the count
    // and the date written below.
    std::vector<uint8_t> header(table_.HeaderBuffer(), table_.HeaderBuffer() + table_.HeaderSize());
    out.Append(header.data(), int64_t(header.size()));

    std::vector<TDbfFieldDef*> memoFields;
    if (compactor) {
      for (int i = 0; i < table_.FieldDefs().Count(); ++i) {
        TDbfFieldDef* def = table_.FieldDefs()[i];
        if (def->IsMemoType()) memoFields.push_back(def);
      }
    }
    int64_t kept = 0;
    renumbered_.clear();
    if (participant_ && !removeAll_) renumbered_.assign(size_t(records) + 1, 0);
    if (!removeAll_ && recordSize > 0) {
      const int64_t chunkRecords = std::max<int64_t>(1, kChunkBytes / recordSize);
      std::vector<uint8_t> chunk(size_t(chunkRecords * recordSize));
      std::vector<uint8_t> packed;
      packed.reserve(chunk.size());
      for (int64_t first = 1; first <= records; first += chunkRecords) {
        const int64_t count = std::min(chunkRecords, records - first + 1);
        const int64_t got =
            table_.ReadAt(chunk.data(), count * recordSize, table_.PageOffset(first)) / recordSize;
        packed.clear();
        for (int64_t i = 0; i < got; ++i) {
          uint8_t* record = chunk.data() + i * recordSize;
          if (record[0] == kRecordDeleted) continue;
          for (TDbfFieldDef* def : memoFields) MoveMemo(*compactor, *def, record);
          packed.insert(packed.end(), record, record + recordSize);
          ++kept;
          if (participant_) renumbered_[size_t(first + i)] = int32_t(kept);
        }
        out.Append(packed.data(), int64_t(packed.size()));
        Progress(first + count - 1);
      }
    }
    const uint8_t endMark = kEndOfFileMark;
    out.Append(&endMark, 1);
    // Date of the last update, and the count of the records kept.
    const platform::TSystemTime now = platform::GetLocalTime();
    header[kHdrYear] = uint8_t(now.Year - 1900);
    header[kHdrMonth] = uint8_t(now.Month);
    header[kHdrDay] = uint8_t(now.Day);
    PutLE32(header.data() + kHdrRecordCount, uint32_t(kept));
    out.WriteAt(0, header.data(), kMainHeaderSize);
    out.Finish();
    if (compactor) compactor->Finish();
    keptRecords_ = kept;
  }

  void MoveMemo(TMemoCompactor& compactor, const TDbfFieldDef& def, uint8_t* record) {
    int32_t block = 0;
    if (!table_.GetFieldValueByDef(def, platform::ftInteger, record, &block)) return;
    const int32_t moved = compactor.Copy(block);
    if (moved > 0) {
      table_.SetFieldValueByDef(def, platform::ftInteger, &moved, record);
    } else if (def.Size() == 4) {
      std::memset(record + def.Offset(), 0, 4);
    } else {
      std::memset(record + def.Offset(), ' ', size_t(def.Size()));
    }
  }

  // The participant's files for the new table, which it reads through a table file of its own.
  void WriteParticipantFiles() {
    if (!participant_) return;
    const int64_t records = table_.RecordCount();
    const int64_t kept = std::max<int64_t>(1, keptRecords_);
    TDbfFile packed;
    packed.SetFileName(PackTemporaryName(tableTarget_));
    packed.SetMode(pmExclusiveExisting);
    packed.SetDefaultReadCodePage(table_.DefaultReadCodePage());
    // The copy's index files are written from it next: the link to its production index
    // stays as the table has it, and opening the copy writes nothing.
    packed.SetOnIndexMissing([](bool& deleteLink) { deleteLink = false; });
    packed.OpenTable();
    // Keys are made in the code page the table is read in, which its owner may have chosen.
    packed.SetActiveCodePage(table_.ActiveCodePage());
    const TPackProgress progress = [this, records, kept](int64_t done, int64_t) {
      Progress(records + done * records / kept);
    };
    const size_t first = replacements_.size();
    participant_->WritePackedFiles(packed, renumbered_, replacements_,
                                   progress_ ? progress : nullptr);
    renumbered_ = std::vector<int32_t>();
    packed.CloseTable();
    Progress(total_);  // also when no record was kept and so no key written
    for (size_t i = first; i < replacements_.size(); ++i) {
      if (!platform::SyncFile(replacements_[i].temporary)) {
        throw EDbfWriteError(STRING_WRITE_ERROR, replacements_[i].temporary);
      }
    }
  }

  // Removes the temporary files this pack wrote; a link of such a name was not written by it
  // and stays.
  void RemoveTemporaries() {
    for (const TFileReplacement& replacement : replacements_) {
      platform::RemoveRegularFile(replacement.temporary);
    }
  }

  // Every file replaced lies in the table's folder and is named as one of its files, so the
  // journal can name it without a folder, and recovery accepts it.
  void CheckReplaceable(const TFileReplacement& replacement) const {
    const std::string packing = "Packing with \"" + replacement.target + "\", which is ";
    std::error_code ec;
    std::string subject;
    if (!std::filesystem::equivalent(FolderOf(replacement.target), FolderOf(tableTarget_), ec)) {
      subject = packing + "not in the table's folder,";
    } else if (!IsPackedFileOf(NameOnly(tableTarget_), NameOnly(replacement.target))) {
      subject = packing + "not named as the table's files are,";
    } else if (replacement.target.find('\n') != std::string::npos) {
      // One name per line: a name holding a line break could not be read back.
      throw EDbfError(
          TDbfErrorCode::InvalidArgument,
          Format(STRING_CANNOT_OPEN_FILE, {replacement.target, "its name holds a line break"}),
          replacement.target);
    } else {
      return;
    }
    throw EDbfError(Format(STRING_DATASET_FEATURE_UNAVAILABLE, {subject}), replacement.target);
  }

  // The journal, then the renames, the table last. False when all is replaced but the folder
  // could not be forced to disk afterwards.
  bool Commit() {
    const std::string folder = FolderOf(tableTarget_);
    const std::string journal = PackJournalName(tableTarget_);
    const std::string journalTemporary = journal + kTemporarySuffix;
    // The table is the last replacement written, and is renamed last.
    std::stable_partition(replacements_.begin(), replacements_.end(),
                          [&](const TFileReplacement& r) { return r.target != tableTarget_; });
    try {
      // Names without folder, which recovery finds in the journal's own folder whatever the
      // working directory of the program that opens the table.
      std::string text = std::string(kJournalMagic) + "\n";
      for (const TFileReplacement& replacement : replacements_) {
        CheckReplaceable(replacement);
        text += NameOnly(replacement.target) + "\n";
      }
      TNewFile out(journalTemporary);
      out.Append(text.data(), int64_t(text.size()));
      out.Finish();
      if (!platform::RenameFile(journalTemporary, journal)) {
        throw EDbfWriteError(STRING_WRITE_ERROR, journal);
      }
      if (!platform::SyncFolder(folder)) {
        // Nothing is replaced yet: the pack is given up, the old files stay.
        platform::DeleteFile(journal);
        throw EDbfWriteError(STRING_WRITE_ERROR, platform::ExpandFileName(folder),
                             "the folder's entries could not be forced to disk");
      }
    } catch (...) {
      platform::RemoveRegularFile(journalTemporary);
      RemoveTemporaries();
      throw;
    }
    ReportStage(TPackStage::JournalWritten);
    for (const TFileReplacement& replacement : replacements_) {
      if (!platform::RenameFile(replacement.temporary, replacement.target)) {
        // The journal stays: the next open finishes what is left.
        const std::string reason =
            "\"" + replacement.temporary + "\" cannot be renamed to \"" + replacement.target + "\"";
        throw EDbfError(Format(STRING_PACK_UNFINISHED, {tableTarget_, reason}), tableTarget_,
                        reason);
      }
      ReportStage(TPackStage::FileReplaced);
    }
    const bool synced = platform::SyncFolder(folder);
    platform::DeleteFile(journal);
    return synced;
  }

  // The open files were renamed over: read the new ones under the same names.
  void Reopen() {
    table_.ReopenAfterPack();
    if (participant_) participant_->ReopenPackedFiles();
  }

  TDbfFile& table_;
  bool removeAll_;
  TPackParticipant* participant_;
  TPackProgress progress_;
  TMemoFile* memo_;
  bool rewriteMemo_;
  // The table file replaced: where the table's name leads when it is a link.
  std::string tableTarget_;
  std::vector<TFileReplacement> replacements_;
  int64_t total_ = 0;
  int64_t keptRecords_ = 0;
  // The packed table's number of every old record (0: packed away), for the participant.
  std::vector<int32_t> renumbered_;
};

}  // namespace

void FreeTemporaryName(const std::string& name) {
  if (platform::RemoveRegularFile(name)) return;
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(name, ec));
  const std::string reason =
      regular ? "a file left by an earlier pack cannot be removed"
              : "the name is taken by a link or a folder, not by a file an earlier pack left";
  throw EDbfOpenError(Format(STRING_CANNOT_OPEN_FILE, {name, reason}), name, reason);
}

std::string PackTargetName(const std::string& fileName) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(fileName, ec))) return fileName;
  const std::filesystem::path target = std::filesystem::canonical(fileName, ec);
  return ec ? fileName : target.string();
}

std::string PackTemporaryName(const std::string& fileName) {
  std::filesystem::path path(fileName);
  const std::string extension = path.extension().string();
  path.replace_filename(path.stem().string() + kTemporarySuffix + extension);
  return path.string();
}

void WritePackCopy(const std::string& from, const std::string& to) {
  std::unique_ptr<platform::TStream> source;
  try {
    source = platform::OpenFileStream(from, platform::FileAccess::Read,
                                      platform::FileShare::DenyNone, false);
  } catch (const std::exception& e) {
    throw EDbfError(Format(STRING_CANNOT_OPEN_FILE, {from, e.what()}), from);
  }
  TNewFile out(to);
  std::vector<uint8_t> chunk(static_cast<size_t>(kChunkBytes));
  for (;;) {
    const int64_t got = source->Read(chunk.data(), kChunkBytes);
    if (got <= 0) break;
    out.Append(chunk.data(), got);
  }
  out.Finish();
}

std::string PackJournalName(const std::string& tableFileName) {
  return tableFileName + kTemporarySuffix;
}

TPackStageHook SetPackStageHook(TPackStageHook hook) {
  TPackStageHook previous = std::move(StageHook());
  StageHook() = std::move(hook);
  return previous;
}

bool RecoverInterruptedPack(const std::string& tableFileName) {
  const std::string tableTarget = PackTargetName(tableFileName);
  const std::string journal = PackJournalName(tableTarget);
  if (!platform::FileExists(journal)) return false;
  auto refuse = [&](const std::string& reason) {
    throw EDbfError(Format(STRING_PACK_UNFINISHED, {tableFileName, reason}), tableFileName, reason);
  };
  std::ifstream in(journal, std::ios::binary);
  std::string text(size_t(kMaxJournalBytes) + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  const std::string notJournal = "\"" + journal + "\" is not a pack journal";
  if (text.size() > size_t(kMaxJournalBytes) || text.find('\0') != std::string::npos) {
    refuse(notJournal);
  }
  std::vector<std::string> targets;
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) refuse(notJournal);  // a journal ends every line
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      if (line != kJournalMagic) refuse(notJournal);
      first = false;
    } else if (!line.empty()) {
      targets.push_back(line);
    }
  }
  if (first) refuse(notJournal);
  // A journal names files of its table without folder, the table last; anything else (a path,
  // another table's file) is not acted on, and it and every file stay for the user to judge.
  const std::string tableName = NameOnly(tableTarget);
  for (const std::string& name : targets) {
    if (!IsPackedFileOf(tableName, name)) {
      refuse("\"" + journal + "\" names \"" + name +
             "\", which is not a file of this table in its folder");
    }
  }
  if (targets.empty() || targets.back() != tableName) {
    refuse("\"" + journal + "\" does not name the table \"" + tableName + "\" last");
  }
  // Every new file was complete before the journal was written: put the rest in place, in the
  // journal's folder. A pack writes its temporaries as regular files; a link of such a name is
  // not one of them, and nothing is renamed then.
  const std::filesystem::path folder = FolderOf(tableTarget);
  std::vector<TFileReplacement> remaining;
  for (const std::string& name : targets) {
    const std::string temporary = (folder / PackTemporaryName(name)).string();
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(temporary, ec);
    if (!std::filesystem::exists(status)) continue;  // renamed before the pack stopped
    if (!std::filesystem::is_regular_file(status)) {
      refuse("\"" + temporary + "\" is not a file a pack wrote");
    }
    remaining.push_back({temporary, (folder / name).string()});
  }
  for (const TFileReplacement& file : remaining) {
    // Another process finishing the same pack may have renamed it a moment ago.
    if (!platform::RenameFile(file.temporary, file.target) &&
        platform::FileExists(file.temporary)) {
      refuse("\"" + file.temporary + "\" cannot be renamed to \"" + file.target + "\"");
    }
  }
  platform::SyncFolder(folder.string());
  if (!platform::DeleteFile(journal)) refuse("\"" + journal + "\" cannot be removed");
  return true;
}

// ---- TDbfFile

void TDbfFile::CheckPackable() const {
  if (Mode() == pmMemoryNew || Mode() == pmMemoryExisting) {
    throw EDbfError(Format(STRING_DATASET_FEATURE_UNAVAILABLE, {"Packing a memory table"}));
  }
  CheckWritable();
  if (Mode() != pmExclusiveExisting && Mode() != pmExclusiveNew) {
    throw EDbfError(STRING_NEED_EXCLUSIVE_ACCESS, FileName());
  }
  // The journal keeps one name per line.
  if (FileName().find('\n') != std::string::npos) {
    throw EDbfError(TDbfErrorCode::InvalidArgument,
                    Format(STRING_CANNOT_OPEN_FILE, {FileName(), "its name holds a line break"}),
                    FileName());
  }
}

void TDbfFile::Pack(bool compactMemo, TPackParticipant* participant,
                    const TPackProgress& progress) {
  TTablePacker(*this, false, compactMemo, participant, progress).Run();
}

void TDbfFile::Zap(TPackParticipant* participant) {
  TTablePacker(*this, true, true, participant, nullptr).Run();
}

void TDbfFile::ReopenAfterPack() {
  // The old file's handle is closed without storing anything into it.
  SetHeaderChanged(false);
  CloseStream();
  OpenStream();
  LoadHeader();
  if (memoFile_ && memoFile_->IsOpen()) {
    memoFile_->SetHeaderChanged(false);
    memoFile_->CloseMemo();
    memoFile_->OpenMemo();
  }
}

}  // namespace dbf
