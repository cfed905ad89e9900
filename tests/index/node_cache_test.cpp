// TNodeCache: copies served as kept, dirty nodes written by rank, then in page order, and only
// once, the budget writing dirty nodes before it starts over, and a failed write leaving nodes
// dirty.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "index/node_cache.h"

namespace {

using dbf::TNodeCache;

constexpr int kNode = 16;

std::vector<uint8_t> Node(uint8_t fill) {
  return std::vector<uint8_t>(kNode, fill);
}

struct Written {
  std::vector<std::pair<int32_t, uint8_t>> nodes;  // page and first byte, in write order
  int failAt = -1;                                 // page whose write fails
};

TNodeCache MakeCache(int64_t budget, Written& written) {
  return TNodeCache(budget, [&written](int32_t pageNo, const uint8_t* node) {
    if (pageNo == written.failAt) throw std::runtime_error("write failed");
    written.nodes.emplace_back(pageNo, node[0]);
  });
}

TEST(NodeCacheTest, DirtyNodesReachTheWriterInPageOrderOnce) {
  Written written;
  TNodeCache cache = MakeCache(1 << 20, written);
  cache.Put(8, Node(1).data(), kNode, true);
  cache.Put(4, Node(2).data(), kNode, false);
  cache.Put(6, Node(3).data(), kNode, true);
  cache.Put(8, Node(4).data(), kNode, false);  // changed again: still dirty, newest bytes
  EXPECT_EQ(cache.DirtyEnd(2), 10);
  std::vector<uint8_t> buffer(kNode);
  ASSERT_TRUE(cache.Get(4, buffer.data(), kNode));
  EXPECT_EQ(buffer, Node(2));
  EXPECT_FALSE(cache.Get(5, buffer.data(), kNode));
  EXPECT_FALSE(cache.Get(4, buffer.data(), kNode * 2));  // another node size is not served

  cache.WriteDirty();
  EXPECT_EQ(written.nodes, (std::vector<std::pair<int32_t, uint8_t>>{{6, 3}, {8, 4}}));
  EXPECT_EQ(cache.DirtyEnd(2), 0);
  cache.WriteDirty();
  EXPECT_EQ(written.nodes.size(), 2u);
  ASSERT_TRUE(cache.Get(8, buffer.data(), kNode));  // written nodes stay as clean copies
  EXPECT_EQ(buffer, Node(4));

  // Cleared: dirty copies are dropped unwritten.
  cache.Put(10, Node(5).data(), kNode, true);
  cache.Clear();
  cache.WriteDirty();
  EXPECT_EQ(written.nodes.size(), 2u);
  EXPECT_FALSE(cache.Get(8, buffer.data(), kNode));
}

// The index file ranks new pages 0 and the others by depth: a node changed again keeps the
// lowest rank it had, so a new page written twice before a flush still goes first.
TEST(NodeCacheTest, DirtyNodesReachTheWriterLowestRankFirst) {
  Written written;
  TNodeCache cache = MakeCache(1 << 20, written);
  cache.Put(3, Node(1).data(), kNode, true, 2);
  cache.Put(9, Node(2).data(), kNode, true, 0);
  cache.Put(5, Node(3).data(), kNode, true, 1);
  cache.Put(4, Node(4).data(), kNode, true, 2);
  cache.Put(9, Node(5).data(), kNode, true, 1);  // again, as an older page would be ranked
  cache.WriteDirty();
  EXPECT_EQ(written.nodes,
            (std::vector<std::pair<int32_t, uint8_t>>{{9, 5}, {5, 3}, {3, 1}, {4, 4}}));
  // Once written, a node takes the rank it is given next.
  cache.Put(9, Node(6).data(), kNode, true, 3);
  cache.Put(3, Node(7).data(), kNode, true, 1);
  cache.WriteDirty();
  EXPECT_EQ(written.nodes.back(), (std::pair<int32_t, uint8_t>{9, 6}));
}

TEST(NodeCacheTest, AFullCacheWritesItsDirtyNodesBeforeStartingOver) {
  Written written;
  TNodeCache cache = MakeCache(3 * kNode, written);
  cache.Put(2, Node(1).data(), kNode, true);
  cache.Put(3, Node(2).data(), kNode, false);
  cache.Put(1, Node(3).data(), kNode, true);
  EXPECT_TRUE(written.nodes.empty());
  cache.Put(7, Node(4).data(), kNode, true);  // a fourth node: over the budget
  EXPECT_EQ(written.nodes, (std::vector<std::pair<int32_t, uint8_t>>{{1, 3}, {2, 1}}));
  std::vector<uint8_t> buffer(kNode);
  EXPECT_FALSE(cache.Get(2, buffer.data(), kNode));
  ASSERT_TRUE(cache.Get(7, buffer.data(), kNode));
  EXPECT_EQ(cache.DirtyEnd(1), 8);

  // A write that fails leaves its node dirty for the next attempt.
  written.failAt = 7;
  EXPECT_THROW(cache.WriteDirty(), std::runtime_error);
  EXPECT_EQ(cache.DirtyEnd(1), 8);
  written.failAt = -1;
  cache.WriteDirty();
  EXPECT_EQ(written.nodes.back(), (std::pair<int32_t, uint8_t>{7, 4}));
  EXPECT_EQ(cache.DirtyEnd(1), 0);
}

}  // namespace
