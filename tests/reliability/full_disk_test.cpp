// A real full disk: a small tmpfs mounted for the test (where the machine allows mounting;
// the test is skipped, saying why, where it does not). Appends with memo texts and index keys
// run until the file system is full: the append that does not fit raises EDbfWriteError with
// "(Disk full?)", and the table stays readable with every record posted before.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fixtures/temp_dir.h"
#include "reliability/reliability_support.h"
#include "tablefile/dbf_errors.h"

namespace {

using namespace reliability;
using dbf::TDbf;

// A tmpfs of the given size over a temporary folder, unmounted at the end.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int kilobytes) {
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  std::string File(const std::string& name) const { return dir_.File(name); }

 private:
  testing_support::TempDir dir_;
  bool mounted_ = false;
  std::string error_;
};

TEST(FullDisk, AppendsUntilFullRaiseDiskFullAndKeepTheTable) {
  SmallFileSystem disk(192);
  if (!disk.Mounted()) {
    GTEST_SKIP() << "cannot mount a size-limited tmpfs here (" << disk.Error()
                 << "): the full-disk test needs root or CAP_SYS_ADMIN";
  }
  const std::string table = disk.File("stress.dbf");
  CreateStressTable(table);
  ExpectedTable expected;
  std::string failure;
  bool writeError = false;
  {
    TDbf dbf;
    dbf.SetTableName(table);
    dbf.SetShowDeleted(true);
    dbf.Open();
    for (int i = 0; i < 100000 && failure.empty(); ++i) {
      RecordState s;
      s.key = "F" + std::to_string(i);
      s.name = "N" + std::to_string(i % 40);
      s.version = 1;
      s.memoSeed = uint32_t(i);
      s.memoLength = 300 + (i * 131) % 1700;
      try {
        dbf.Append();
        FillRecord(dbf, s);
        dbf.Post();
        s.recNo = dbf.PhysicalRecNo();
        expected.records[s.recNo] = s;
      } catch (const dbf::EDbfWriteError& e) {
        failure = e.what();
        writeError = true;
        expected.unfinished.push_back(s);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    try {
      dbf.Cancel();
      dbf.Close();
    } catch (const std::exception&) {
      // Closing on a full disk may fail to store the header too; the table is checked below.
    }
  }
  ASSERT_FALSE(failure.empty()) << "the file system never filled up";
  std::cout << expected.records.size() << " records appended before: " << failure << "\n";
  EXPECT_TRUE(writeError) << failure;
  EXPECT_NE(failure.find("(Disk full?)"), std::string::npos) << failure;
  EXPECT_GT(expected.records.size(), 10u);
  std::string text;
  for (const std::string& p : CompareTable(table, expected, 1)) text += p + "\n";
  EXPECT_TRUE(text.empty()) << expected.records.size() << " records posted before: " << failure
                            << "\n"
                            << text;
}

}  // namespace
