// Byte streams: the one interface every engine file goes through. A file stream opens a file
// with Windows-style sharing rules and takes byte-range locks; a memory stream holds the bytes
// in memory. Tests derive streams that fail on purpose.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class SeekOrigin { Beginning, Current, End };

// A byte-range lock that only reads under it is shared: other shared locks on the range are
// taken beside it, an exclusive one is refused (and refuses both kinds). So readers of one
// file never wait for each other, only for a writer, and a writer for them.
enum class LockKind { Shared, Exclusive };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads and writes at the current position; they return the number of bytes moved (a short
  // count means end of data or a failure, never an exception).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  // Truncates or extends (with zero bytes). Returns false when the size could not be set.
  virtual bool SetSize(int64_t newSize) = 0;

  // Byte-range locks in the manner of LockFileEx/UnlockFile: true when taken; a lock another
  // handle holds in a conflicting kind fails at once with GetLastError() =
  // ERROR_LOCK_VIOLATION. Streams of one process only (memory) have nothing to lock and always
  // succeed.
  virtual bool LockRange(uint64_t offset, uint64_t length, LockKind kind = LockKind::Exclusive);
  virtual bool UnlockRange(uint64_t offset, uint64_t length);

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::Beginning); }
  // Whole transfers: raise EStreamError on a short count.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes (all from the start when count is 0) from source; returns bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);

 protected:
  // Seeking for streams that keep their own position: never before the start.
  int64_t MovePosition(int64_t& position, int64_t offset, SeekOrigin origin);
};

class TMemoryStream : public TStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return int64_t(data_.size()); }
  bool SetSize(int64_t newSize) override;

  void Clear();
  uint8_t* Memory() { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// Access the opener wants, and what it lets other handles do at the same time (Windows share
// modes). Between processes and between handles of one process the rules hold through
// open-file-description locks on a reserved byte far beyond any data or page lock:
//  - a handle with write access that denies writers takes a write lock on it,
//  - a handle with write access that lets others write takes a read lock on it,
//  - a read-only handle that lets others write takes nothing,
// so an exclusive opener excludes every other writer and is refused while another writer is
// open, shared writers coexist, and readers open beside anyone.
enum class FileAccess { Read, ReadWrite };
enum class FileShare { DenyWrite, DenyNone };
// What opening does about the file's existence (the Windows creation dispositions): open an
// existing file; create it or empty the one there; or create it only where nothing of that
// name exists, not even a link (so nothing is ever written through a link placed there).
enum class FileCreation { OpenExisting, CreateAlways, CreateNew };

class TFileStream : public TStream {
 public:
  // Opens the file as `creation` says. Raises EFOpenError with the reason when the file cannot
  // be opened or the sharing rules refuse it (then GetLastError() is ERROR_SHARING_VIOLATION).
  TFileStream(const std::string& fileName, FileAccess access, FileShare share,
              FileCreation creation);
  // Opens an existing file (create = false) or creates/empties it (create = true).
  TFileStream(const std::string& fileName, FileAccess access, FileShare share, bool create = false)
      : TFileStream(fileName, access, share,
                    create ? FileCreation::CreateAlways : FileCreation::OpenExisting) {}
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  bool SetSize(int64_t newSize) override;
  bool LockRange(uint64_t offset, uint64_t length, LockKind kind = LockKind::Exclusive) override;
  bool UnlockRange(uint64_t offset, uint64_t length) override;

  const std::string& FileName() const { return fileName_; }
  int Handle() const { return fd_; }
  // Whether both handles are open on one file (a name can come to mean another file when
  // the file is replaced behind it).
  bool IsSameFile(const TFileStream& other) const;
  // Opened for writing: its exclusive byte-range locks are write locks; a read-only handle
  // takes read locks of both kinds.
  bool Writable() const { return writable_; }

 private:
  std::string fileName_;
  int fd_ = -1;
  bool writable_ = false;
  int64_t position_ = 0;
};

// Every disk file of the engine is opened through OpenFileStream, so tests can install an
// opener that hands out streams failing on purpose (in the manner of a fault-injecting
// environment). The opener is process-wide; an empty one restores plain TFileStreams.
using TFileStreamOpener = std::function<std::unique_ptr<TStream>(
    const std::string& fileName, FileAccess access, FileShare share, FileCreation creation)>;
// Installs an opener and answers the previous one.
TFileStreamOpener SetFileStreamOpener(TFileStreamOpener opener);
std::unique_ptr<TStream> OpenFileStream(const std::string& fileName, FileAccess access,
                                        FileShare share, FileCreation creation);
inline std::unique_ptr<TStream> OpenFileStream(const std::string& fileName, FileAccess access,
                                               FileShare share, bool create) {
  return OpenFileStream(fileName, access, share,
                        create ? FileCreation::CreateAlways : FileCreation::OpenExisting);
}

}  // namespace platform
