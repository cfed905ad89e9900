// The integrity check of an index file, part of the index API: every tag's tree is walked
// from its root and every node checked (entry counts, child pages inside the file, no page
// reached twice, keys in order and within the bounds their parent sets, leaves all at one
// depth, the next free page beyond every page in use); then the table is read and every
// record must be present exactly once under the key its expression computes now (records
// flagged deleted keep their keys, except in distinct tags; unique tags hold each key once),
// and nothing else may be. Each problem names the tag, the page or the record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbf {

class TIndexFile;
class TIndexTagSlot;

struct TIndexProblem {
  std::string tag;
  int32_t page = 0;   // 0: not about one page
  int32_t recNo = 0;  // 0: not about one record
  std::string text;
};

struct TIndexCheckResult {
  std::vector<TIndexProblem> problems;
  // Things worth telling that are no defect (a tag whose keys cannot be computed here).
  std::vector<std::string> notes;
  bool Sound() const { return problems.empty(); }
};

class TIndexIntegrityCheck {
 public:
  // Reports at most maxProblems problems per tag.
  explicit TIndexIntegrityCheck(TIndexFile& file, int maxProblems = 50);
  TIndexCheckResult Run();

 private:
  struct Entry {
    std::vector<uint8_t> key;
    int32_t recNo;
  };
  // A tag flagged descending whose walk is in ascending order (a writer's mistake).
  bool AscendingInstead(TIndexTagSlot& slot, const std::vector<Entry>& entries);
  void CheckTag(int tag, std::vector<int32_t>& pageOwner);
  void WalkNode(int tag, int32_t pageNo, int depth, const uint8_t* low, const uint8_t* high,
                std::vector<int32_t>& pageOwner, std::vector<Entry>& entries);
  void CheckRecords(int tag, const std::vector<Entry>& entries);
  // Claims `pages` pages from pageNo (0: a node's).
  bool ClaimPages(int tag, int32_t pageNo, std::vector<int32_t>& pageOwner, int pages = 0);
  // Formats that chain each level (CDX): every node names its neighbours in key order.
  void CheckSiblings(int tag);
  void Report(int tag, int32_t page, int32_t recNo, const std::string& text);

  TIndexFile& file_;
  int maxProblems_;
  int problemsInTag_ = 0;
  int leafDepth_ = -1;
  // Each level's nodes in key order: page, and the left and right neighbours it names.
  struct LevelNode {
    int32_t page, left, right;
  };
  std::vector<std::vector<LevelNode>> levels_;
  int64_t pages_ = 0;
  TIndexCheckResult result_;
};

}  // namespace dbf
