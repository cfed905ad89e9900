#include "platform/os/streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "platform/os/exceptions.h"
#include "platform/os/file_services.h"

namespace platform {
namespace {

using testing_support::RunInChildProcess;
using testing_support::TempDir;

// How a table is opened in each mode: read/write denying other writers (exclusive), read/write
// sharing (shared), read-only sharing.
enum class Opener { Exclusive, Shared, ReadOnly };

std::unique_ptr<TFileStream> OpenAs(const std::string& name, Opener opener) {
  switch (opener) {
    case Opener::Exclusive:
      return std::make_unique<TFileStream>(name, FileAccess::ReadWrite, FileShare::DenyWrite);
    case Opener::Shared:
      return std::make_unique<TFileStream>(name, FileAccess::ReadWrite, FileShare::DenyNone);
    case Opener::ReadOnly:
      return std::make_unique<TFileStream>(name, FileAccess::Read, FileShare::DenyNone);
  }
  return nullptr;
}

bool CanOpen(const std::string& name, Opener opener) {
  try {
    OpenAs(name, opener);
    return true;
  } catch (const EFOpenError&) {
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    return false;
  }
}

struct ShareCase {
  Opener first;
  Opener second;
  bool admitted;
};

// The Windows sharing rules the open modes rely on.
const ShareCase kShareCases[] = {
    {Opener::Exclusive, Opener::Exclusive, false}, {Opener::Exclusive, Opener::Shared, false},
    {Opener::Exclusive, Opener::ReadOnly, true},   {Opener::Shared, Opener::Exclusive, false},
    {Opener::Shared, Opener::Shared, true},        {Opener::Shared, Opener::ReadOnly, true},
    {Opener::ReadOnly, Opener::Exclusive, true},   {Opener::ReadOnly, Opener::Shared, true},
    {Opener::ReadOnly, Opener::ReadOnly, true},
};

TEST(FileStreamSharing, TwoHandlesOfOneProcessFollowTheShareRules) {
  TempDir dir;
  const std::string name = dir.File("t.dbf");
  TFileStream(name, FileAccess::ReadWrite, FileShare::DenyNone, true);
  for (const ShareCase& c : kShareCases) {
    auto first = OpenAs(name, c.first);
    EXPECT_EQ(CanOpen(name, c.second), c.admitted) << int(c.first) << " then " << int(c.second);
  }
}

TEST(FileStreamSharing, AnotherProcessFollowsTheShareRules) {
  TempDir dir;
  const std::string name = dir.File("t.dbf");
  TFileStream(name, FileAccess::ReadWrite, FileShare::DenyNone, true);
  for (const ShareCase& c : kShareCases) {
    auto first = OpenAs(name, c.first);
    const int code = RunInChildProcess([&] { return CanOpen(name, c.second) ? 1 : 0; });
    EXPECT_EQ(code, c.admitted ? 1 : 0) << int(c.first) << " then " << int(c.second);
  }
}

TEST(FileStreamSharing, RefusedCreateKeepsTheData) {
  TempDir dir;
  const std::string name = dir.File("t.dbf");
  {
    TFileStream writer(name, FileAccess::ReadWrite, FileShare::DenyNone, true);
    writer.WriteBuffer("abc", 3);
  }
  auto holder = OpenAs(name, Opener::Shared);
  EXPECT_THROW(TFileStream(name, FileAccess::ReadWrite, FileShare::DenyWrite, true), EFOpenError);
  EXPECT_EQ(holder->Size(), 3);
}

TEST(FileStreamLocks, RangesConflictAcrossHandlesAndProcesses) {
  TempDir dir;
  const std::string name = dir.File("t.dbf");
  TFileStream(name, FileAccess::ReadWrite, FileShare::DenyNone, true);
  auto a = OpenAs(name, Opener::Shared);
  auto b = OpenAs(name, Opener::Shared);
  ASSERT_TRUE(a->LockRange(0xEFFFFFFEu, 1));
  EXPECT_FALSE(b->LockRange(0xEFFFFFFEu, 1));
  EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
  EXPECT_TRUE(b->LockRange(0xEFFFFFFDu, 1));  // the neighbouring page is free
  EXPECT_EQ(RunInChildProcess([&] {
              auto c = OpenAs(name, Opener::Shared);
              const bool taken = c->LockRange(0xEFFFFFFEu, 1);
              return taken ? 1 : (GetLastError() == ERROR_LOCK_VIOLATION ? 0 : 2);
            }),
            0);
  ASSERT_TRUE(a->UnlockRange(0xEFFFFFFEu, 1));
  EXPECT_TRUE(b->LockRange(0xEFFFFFFEu, 1));
  // Closing a handle releases its locks.
  b.reset();
  EXPECT_EQ(RunInChildProcess(
                [&] { return OpenAs(name, Opener::Shared)->LockRange(0xEFFFFFFEu, 1) ? 1 : 0; }),
            1);
}

TEST(FileStreams, ReadWriteSizeAndShortReads) {
  TempDir dir;
  const std::string name = dir.File("t.bin");
  TFileStream s(name, FileAccess::ReadWrite, FileShare::DenyWrite, true);
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Size(), 5);
  s.SetPosition(3);
  char buffer[8] = {};
  EXPECT_EQ(s.Read(buffer, 8), 2);  // a short read at the end is no error
  EXPECT_EQ(std::string(buffer, 2), "lo");
  ASSERT_TRUE(s.SetSize(2));
  EXPECT_EQ(s.Size(), 2);
  // Offsets past 4 GiB work (sparse file).
  s.SetPosition(int64_t(5) << 30);
  s.WriteBuffer("x", 1);
  EXPECT_EQ(s.Size(), (int64_t(5) << 30) + 1);
  EXPECT_THROW(TFileStream(dir.File("missing"), FileAccess::Read, FileShare::DenyNone),
               EFOpenError);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A file created only where nothing of its name exists: a link of that name (to a file, or
// dangling) or a file there refuses it and is left as it is, and removing a regular file by
// name never removes a link or what it points to.
TEST(FileStreams, CreateNewNeverWritesThroughALink) {
  TempDir dir;
  const std::string victim = dir.File("victim");
  const std::string link = dir.File("link");
  const std::string dangling = dir.File("dangling");
  {
    TFileStream v(victim, FileAccess::ReadWrite, FileShare::DenyWrite, true);
    v.WriteBuffer("data", 4);
  }
  std::filesystem::create_symlink("victim", link);
  std::filesystem::create_symlink("nothing", dangling);
  for (const std::string& name : {link, dangling, victim}) {
    EXPECT_THROW(
        TFileStream(name, FileAccess::ReadWrite, FileShare::DenyWrite, FileCreation::CreateNew),
        EFOpenError)
        << name;
  }
  EXPECT_FALSE(RemoveRegularFile(link));
  EXPECT_FALSE(RemoveRegularFile(dir.path().string()));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(dir.File("nothing")));
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);

  EXPECT_TRUE(RemoveRegularFile(victim));
  EXPECT_TRUE(RemoveRegularFile(victim));  // nothing of that name: free
  TFileStream fresh(victim, FileAccess::ReadWrite, FileShare::DenyWrite, FileCreation::CreateNew);
  EXPECT_EQ(fresh.Size(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(MemoryStreams, GrowOnWriteAndKeepTheirBytes) {
  TMemoryStream m;
  m.SetPosition(4);
  m.WriteBuffer("ab", 2);
  EXPECT_EQ(m.Size(), 6);
  EXPECT_EQ(m.Bytes()[0], 0);
  m.SetPosition(4);
  char out[4] = {};
  EXPECT_EQ(m.Read(out, 4), 2);
  EXPECT_EQ(std::string(out, 2), "ab");
  EXPECT_TRUE(m.LockRange(0, 1));  // nothing to share in memory
  // Writing over the last byte and on past the end, then appending at the end.
  m.SetPosition(5);
  m.WriteBuffer("XYZ", 3);
  m.WriteBuffer("!", 1);
  EXPECT_EQ(std::string(m.Bytes().begin(), m.Bytes().end()), std::string(4, '\0') + "aXYZ!");
  EXPECT_EQ(m.Position(), 9);
  // Emptied and filled again from the start.
  ASSERT_TRUE(m.SetSize(0));
  m.WriteBuffer("cd", 2);
  EXPECT_EQ(std::string(m.Bytes().begin(), m.Bytes().end()), "cd");
}

TEST(FileServices, CompanionFilesAreFoundWhateverTheirCase) {
  TempDir dir;
  testing_support::WriteFileBytes(dir.File("addr.dbt"), "x");
  EXPECT_EQ(FindFileIgnoringCase(dir.File("ADDR.DBT")), dir.File("addr.dbt"));
  EXPECT_EQ(FindFileIgnoringCase(dir.File("addr.dbt")), dir.File("addr.dbt"));
  EXPECT_EQ(FindFileIgnoringCase(dir.File("ADDR.MDX")), "");
  EXPECT_EQ(ExpandFileName("/a/b/../c"), "/a/c");
}

}  // namespace
}  // namespace platform
