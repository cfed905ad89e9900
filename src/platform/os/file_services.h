// What the engine needs of the operating system besides streams: last-error codes, sleeping,
// file existence and deletion, path expansion, the local clock and the machine name.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Windows error codes the engine tests for.
constexpr int ERROR_SUCCESS = 0;
constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_SHARING_VIOLATION = 32;
constexpr int ERROR_LOCK_VIOLATION = 33;
constexpr int ERROR_IO = 1117;

// The calling thread's last error, set by the file and lock operations.
int GetLastError();
void SetLastError(int code);

void Sleep(unsigned milliseconds);

bool FileExists(const std::string& fileName);
bool DeleteFile(const std::string& fileName);
// Removes `fileName` when it is a regular file, by unlinking that name (a link is never
// followed); true when nothing of that name is left. A link, a folder or anything else of that
// name stays, and the answer is false.
bool RemoveRegularFile(const std::string& fileName);
// Replaces `to` by `from` in one step (both in one folder: whoever opens `to` sees either file
// whole). False, with the last error set, when it cannot.
bool RenameFile(const std::string& from, const std::string& to);
// Forces a file's contents (SyncFile) or a folder's entries, such as a rename (SyncFolder), to
// the disk; false when the system reports that it could not.
bool SyncFile(const std::string& fileName);
bool SyncFolder(const std::string& folder);
// Absolute, normalised form of a path against the current directory.
std::string ExpandFileName(const std::string& fileName);
// A file of the same folder whose name equals `fileName`'s but for letter case (ASCII), or
// the name itself when it exists as given; empty when there is none. Companion files (memo,
// production index) written on case-insensitive systems are found this way.
std::string FindFileIgnoringCase(const std::string& fileName);

struct TSystemTime {
  int Year, Month, Day, Hour, Minute, Second, Milliseconds;
};
TSystemTime GetLocalTime();

// The computer's name (host name).
std::string GetComputerName();

}  // namespace platform
