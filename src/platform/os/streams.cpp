/*
 * Carries out the stream classes. TStream builds whole reads and writes, seeking and copying on
 * the Read, Write and Size of each subclass; TMemoryStream keeps its bytes in a vector, and
 * TFileStream reads and writes a POSIX descriptor at its own position. Sharing modes and
 * byte-range locks are both open-file-description locks, held per descriptor rather than per
 * process, so two streams of one process on one file conflict as two processes would.
 * OpenFileStream goes through a replaceable opener.
 */
#include "platform/os/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/os/exceptions.h"
#include "platform/os/file_services.h"

namespace platform {

namespace {

// Far beyond any data and any dBase lock offset (those stay below 4 GiB).
constexpr off_t kShareModeLockOffset = off_t(1) << 62;

int ErrorCodeFor(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_IO;
  }
}

// F_OFD_SETLK never waits: a conflicting lock fails at once with EAGAIN or EACCES, reported as
// ERROR_LOCK_VIOLATION, and a call cut short by a signal is retried. l_pid must be 0 for this kind
// of lock.
bool SetOfdLock(int fd, short type, off_t offset, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;
  while (fcntl(fd, F_OFD_SETLK, &lock) == -1) {
    if (errno == EINTR) continue;
    SetLastError(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : ErrorCodeFor(errno));
    return false;
  }
  return true;
}

}  // namespace

// Streams without locks, such as the memory stream, grant every lock and unlock.
bool TStream::LockRange(uint64_t, uint64_t, LockKind) {
  return true;
}
bool TStream::UnlockRange(uint64_t, uint64_t) {
  return true;
}

int64_t TStream::MovePosition(int64_t& position, int64_t offset, SeekOrigin origin) {
  const int64_t base = origin == SeekOrigin::Beginning ? 0
                       : origin == SeekOrigin::Current ? position
                                                       : Size();
  // Clamped at 0: seeking 10 back from position 4 lands at 0. Positions past the end are kept as
  // they are.
  position = std::max<int64_t>(0, base + offset);
  return position;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw Exception("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw Exception("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 copies the whole source from its first byte, whatever its position.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  char chunk[65536];
  int64_t copied = 0;
  // ReadBuffer and WriteBuffer throw on a short transfer, so on return copied equals count; a
  // negative count copies nothing.
  while (copied < count) {
    const int64_t want = std::min<int64_t>(count - copied, sizeof chunk);
    source.ReadBuffer(chunk, want);
    WriteBuffer(chunk, want);
    copied += want;
  }
  return copied;
}

// ---- memory stream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A position beyond the end (Seek allows it) reads nothing.
  if (count <= 0 || position_ >= Size()) return 0;
  const int64_t n = std::min<int64_t>(count, Size() - position_);
  std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (position_ == Size()) {
    // Appending (a stream filled front to back) copies the bytes once, without zeroing first.
    data_.insert(data_.end(), bytes, bytes + count);
  } else {
    // Writing past the end after a seek zero-fills the gap through resize first.
    if (position_ + count > Size()) data_.resize(size_t(position_ + count));
    std::memcpy(data_.data() + position_, bytes, size_t(count));
  }
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  return MovePosition(position_, offset, origin);
}

bool TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) return false;
  data_.resize(size_t(newSize));
  // Shrinking pulls the position back to the new end.
  if (position_ > newSize) position_ = newSize;
  return true;
}

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw EFOpenError("Unable to open file \"" + fileName + "\"");
  data_.assign(std::istreambuf_iterator<char>(in), {});
  position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data_.data()), std::streamsize(data_.size()));
  // Checked after writing, so a failed open and a failed write both raise EFOpenError.
  if (!out) throw EFOpenError("Unable to create file \"" + fileName + "\"");
}

// ---- file stream

TFileStream::TFileStream(const std::string& fileName, FileAccess access, FileShare share,
                         FileCreation creation)
    : fileName_(fileName), writable_(access == FileAccess::ReadWrite) {
  int flags = (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (creation == FileCreation::CreateAlways) flags |= O_CREAT;
  // CreateNew fails when the name exists, even as a dangling link; without O_CREAT a missing file
  // fails with ENOENT.
  if (creation == FileCreation::CreateNew) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
  const bool create = creation == FileCreation::CreateAlways;
  fd_ = ::open(fileName.c_str(), flags, 0666);
  if (fd_ < 0) {
    const int err = errno;
    SetLastError(ErrorCodeFor(err));
    throw EFOpenError("Unable to open file \"" + fileName + "\": " + std::strerror(err),
                      ErrorCodeFor(err), std::strerror(err));
  }
  // The sharing rules, checked before anything is changed (so a refused create keeps the data).
  bool admitted = true;
  // The share lock is one byte far beyond the data. A DenyWrite writer write-locks it and any
  // other writer read-locks it, so a DenyWrite writer is refused while any other writer holds the
  // file, and every writer is refused while one holds it DenyWrite. Read-only handles take no
  // share lock.
  if (writable_) {
    admitted =
        SetOfdLock(fd_, share == FileShare::DenyWrite ? F_WRLCK : F_RDLCK, kShareModeLockOffset, 1);
  }
  if (!admitted) {
    ::close(fd_);
    fd_ = -1;
    SetLastError(ERROR_SHARING_VIOLATION);
    throw EFOpenError("Unable to open file \"" + fileName + "\": it is in use by another process",
                      ERROR_SHARING_VIOLATION, "it is in use by another process");
  }
  // Truncation comes only after admission, so a refused create leaves the other process's data in
  // place.
  if (create && ::ftruncate(fd_, 0) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    SetLastError(ErrorCodeFor(err));
    throw EFOpenError("Unable to create file \"" + fileName + "\": " + std::strerror(err),
                      ErrorCodeFor(err), std::strerror(err));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);  // releases every lock of this handle
}

// Device and inode name the file itself, so two links to one file compare equal.
bool TFileStream::IsSameFile(const TFileStream& other) const {
  struct stat mine {
  }, theirs{};
  return ::fstat(fd_, &mine) == 0 && ::fstat(other.fd_, &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < count) {
    // pread at position_ + done leaves the descriptor's offset alone, so Seek makes no system
    // call. Partial transfers loop, end of file or an error stops the loop, and the bytes done so
    // far are still counted.
    const ssize_t n = ::pread(fd_, out + done, size_t(count - done), off_t(position_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) SetLastError(ErrorCodeFor(errno));
    if (n <= 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, in + done, size_t(count - done), off_t(position_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) SetLastError(ErrorCodeFor(errno));
    if (n <= 0) break;
    done += n;
  }
  position_ += done;
  return done;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  return MovePosition(position_, offset, origin);
}

int64_t TFileStream::Size() {
  // Moves the descriptor's offset, which Read and Write never use; a failed lseek reports size 0.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  return end < 0 ? 0 : int64_t(end);
}

bool TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(fd_, off_t(newSize)) != 0) {
    SetLastError(ErrorCodeFor(errno));
    return false;
  }
  return true;
}

bool TFileStream::LockRange(uint64_t offset, uint64_t length, LockKind kind) {
  // A read-only handle cannot hold a write lock on POSIX; it takes a read lock, which still
  // conflicts with every writer's lock on the range.
  const bool write = writable_ && kind == LockKind::Exclusive;
  return SetOfdLock(fd_, write ? F_WRLCK : F_RDLCK, off_t(offset), off_t(length));
}

bool TFileStream::UnlockRange(uint64_t offset, uint64_t length) {
  return SetOfdLock(fd_, F_UNLCK, off_t(offset), off_t(length));
}

namespace {
// A function-local static is built on first use, before any caller can reach it.
TFileStreamOpener& OpenerSlot() {
  static TFileStreamOpener opener;
  return opener;
}
}  // namespace

TFileStreamOpener SetFileStreamOpener(TFileStreamOpener opener) {
  // The previous opener is returned so a caller can put it back; an empty one restores
  // TFileStream.
  TFileStreamOpener previous = std::move(OpenerSlot());
  OpenerSlot() = std::move(opener);
  return previous;
}

std::unique_ptr<TStream> OpenFileStream(const std::string& fileName, FileAccess access,
                                        FileShare share, FileCreation creation) {
  const TFileStreamOpener& opener = OpenerSlot();
  // An installed opener replaces TFileStream entirely.
  if (opener) return opener(fileName, access, share, creation);
  return std::make_unique<TFileStream>(fileName, access, share, creation);
}

}  // namespace platform
