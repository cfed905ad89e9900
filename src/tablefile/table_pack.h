// Pack and zap: a table's live records (pack) or none (zap) written to new table, memo and
// index files beside the old ones, which are swapped in by rename only when all are complete.
//
// What a failure or a kill leaves. Every new file is written under a temporary name in the
// folder of the file it replaces (PackTemporaryName), created only where nothing of that name
// exists (a regular file an earlier pack left is removed first; a link is never written
// through), and forced to disk. Then a journal naming the files to replace, without folder
// (all lie in the table's folder), is written under a temporary name and renamed into place,
// so it exists whole or not at all, and the folder is forced to disk. Then the temporary files
// are renamed over the old ones, the table last, and the journal is removed. A table reached
// through a symbolic link is packed where the link leads, and the link stays.
//  - Before the journal exists, the old files are untouched: the table is as it was before
//    the pack. Temporary files may be left behind; the next pack replaces them.
//  - Once it exists, every new file is complete, and the pack is finished (the remaining
//    renames made, the journal removed) by whoever opens the table next. So no one ever works
//    on a packed table with the old memo or index file, or the reverse.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dbf {

class TDbfFile;

// Progress of a long operation: `done` of `total` steps (records read, keys written).
using TPackProgress = std::function<void(int64_t done, int64_t total)>;

// A complete new file and the name it takes.
struct TFileReplacement {
  std::string temporary;
  std::string target;
};

// The files of a higher layer that number a table's records (its index files): written anew
// for the packed table, and read again once the new files are in place.
class TPackParticipant {
 public:
  virtual ~TPackParticipant() = default;
  // Keys the files hold per record (their tag count), for progress.
  virtual int PackedKeysPerRecord() const = 0;
  // Writes, beside each file, a complete file for `packed` (the new table, open exclusively)
  // under PackTemporaryName, adding each to `replacements` before writing it so that a failure
  // removes it. renumbered[n] is the number old record n has in `packed`, 0 when it was packed
  // away (empty for a zap). Progress counts keys written.
  virtual void WritePackedFiles(TDbfFile& packed, const std::vector<int32_t>& renumbered,
                                std::vector<TFileReplacement>& replacements,
                                const TPackProgress& progress) = 0;
  // The new files are in place under the old names: opens them again.
  virtual void ReopenPackedFiles() = 0;
};

// The file a pack replaces for `fileName`: the file itself, or the one a symbolic link of that
// name leads to, so the link stays a link and the new file takes its target's place.
std::string PackTargetName(const std::string& fileName);
// The temporary file beside `fileName` a pack writes its new contents to: T.dbf ->
// T~pack.dbf. The extension stays, so the temporary table's memo and index companions are the
// temporary memo and index files.
std::string PackTemporaryName(const std::string& fileName);
// Frees a temporary file's name before it is created anew: a temporary a killed pack (or index
// rebuild) left is a regular file and is removed. Anything else of that name (a link, a
// folder) is not ours and raises EDbfOpenError, as writing through a link could reach any file.
void FreeTemporaryName(const std::string& name);
// Copies a file to a new one through the engine's streams (so write faults reach it), closes
// and forces it to disk; raises EDbfWriteError when a write fails.
void WritePackCopy(const std::string& from, const std::string& to);
// The journal of a pack of the table file `tableFileName` (where PackTargetName leads): T.dbf ->
// T.dbf~pack.
std::string PackJournalName(const std::string& tableFileName);
// Finishes a pack whose journal is still there: true when there was one. The journal's names
// are files of the table in the journal's own folder. Raises EDbfError "Table ... was being
// packed and the pack cannot be finished", and renames nothing, when the journal is not one a
// pack wrote: a name with a folder part, `..`, a file that is not the table's, a temporary that
// is not a regular file. Also when a file cannot be renamed (a read-only folder).
bool RecoverInterruptedPack(const std::string& tableFileName);

// The points a pack passes, in order; crash tests stop a pack at each of them.
enum class TPackStage { FilesWritten, JournalWritten, FileReplaced, Finished };
using TPackStageHook = std::function<void(TPackStage)>;
// Installs a process-wide hook called at every stage (FileReplaced after each rename) and
// answers the previous one.
TPackStageHook SetPackStageHook(TPackStageHook hook);

}  // namespace dbf
