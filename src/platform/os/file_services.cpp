/*
 * Carries out the engine's operating-system services with POSIX calls and std::filesystem,
 * reporting failures through a per-thread error code in the Windows style. RenameFile and SyncPath
 * turn errno into the few codes the header declares. The std::filesystem calls take an error_code,
 * so they answer false or the input instead of throwing.
 */
#include "platform/os/file_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

namespace platform {

namespace {
// Thread-local, so a failure in one thread never changes the code another thread reads next.
thread_local int lastError = ERROR_SUCCESS;

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}
}  // namespace

int GetLastError() {
  return lastError;
}
void SetLastError(int code) {
  lastError = code;
}

void Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool FileExists(const std::string& fileName) {
  std::error_code ec;
  // An empty name is refused, and the error_code overload answers false for a missing or
  // unreadable path.
  return !fileName.empty() && std::filesystem::is_regular_file(fileName, ec);
}

bool DeleteFile(const std::string& fileName) {
  std::error_code ec;
  return std::filesystem::remove(fileName, ec);
}

bool RemoveRegularFile(const std::string& fileName) {
  struct stat status {};
  // lstat examines the name itself, so a symbolic link is seen as a link and never followed; a
  // missing name counts as removed.
  if (::lstat(fileName.c_str(), &status) != 0) return errno == ENOENT;
  if (!S_ISREG(status.st_mode)) return false;
  // ENOENT here means the name vanished between lstat and unlink, which still leaves nothing
  // behind.
  return ::unlink(fileName.c_str()) == 0 || errno == ENOENT;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  SetLastError(errno == ENOENT                     ? ERROR_FILE_NOT_FOUND
               : errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                   : ERROR_IO);
  return false;
}

namespace {
bool SyncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_IO);
    return false;
  }
  // The descriptor is closed whether or not fsync succeeded.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) SetLastError(ERROR_IO);
  return synced;
}
}  // namespace

bool SyncFile(const std::string& fileName) {
  return SyncPath(fileName, O_RDONLY);
}

bool SyncFolder(const std::string& folder) {
  // An empty folder means the current one, and O_DIRECTORY makes open fail on anything that is not
  // a folder.
  return SyncPath(folder.empty() ? std::string(".") : folder, O_RDONLY | O_DIRECTORY);
}

std::string ExpandFileName(const std::string& fileName) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(fileName, ec);
  if (ec) return fileName;
  // lexically_normal folds . and .. as text, without resolving links: /a/b/../c becomes /a/c.
  return path.lexically_normal().string();
}

std::string FindFileIgnoringCase(const std::string& fileName) {
  if (FileExists(fileName)) return fileName;
  const std::filesystem::path path(fileName);
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string wanted = path.filename().string();
  std::error_code ec;
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (EqualIgnoringAsciiCase(name, wanted) && entry.is_regular_file(ec)) {
      // Several candidates: take the first in name order, so the choice is repeatable.
      const std::string candidate = (path.parent_path() / name).string();
      // Full paths compare byte by byte: with FOO.dbf and foo.dbf both present, FOO.dbf wins
      // because F sorts before f.
      if (found.empty() || candidate < found) found = candidate;
    }
  }
  return found;
}

TSystemTime GetLocalTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,  local.tm_hour,
          local.tm_min,         local.tm_sec,     int(ms.count())};
}

std::string GetComputerName() {
  char name[256] = {};
  // One byte is held back in a zeroed buffer, so the name stays terminated even when gethostname
  // truncates it.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace platform
