// TCdxPage: the byte-sortable form of number and date keys, compact leaves and interior nodes
// decoded from bytes written out by hand from the format and encoded back to the same bytes,
// and damaged nodes refused with a reason.
#include "index/cdx_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tablefile/byte_order.h"

namespace {

using namespace dbf;

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}

// Number keys: the IEEE double big-endian, the sign bit set for values >= 0, every bit
// inverted for negatives. Dates are Julian day numbers (2000-01-01 is 2451545); a blank date
// is 0.
TEST(CdxKeyTest, NumbersAndDatesTakeTheirByteSortableForm) {
  const struct {
    double value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0.0, Bytes({0x80, 0, 0, 0, 0, 0, 0, 0})},
      {-0.0, Bytes({0x80, 0, 0, 0, 0, 0, 0, 0})},
      {1.0, Bytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0})},
      {2.5, Bytes({0xC0, 0x04, 0, 0, 0, 0, 0, 0})},
      {-1.0, Bytes({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {-0.5, Bytes({0x40, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {2451545.0, Bytes({0xC1, 0x42, 0xB4, 0x2C, 0x80, 0, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t key[8];
    CdxSortableFromDouble(c.value, key);
    EXPECT_EQ(std::vector<uint8_t>(key, key + 8), c.bytes);
    EXPECT_EQ(CdxDoubleFromSortable(c.bytes.data()), c.value == 0 ? 0.0 : c.value);
  }
  // Byte order is numeric order, across signs and magnitudes.
  const double ordered[] = {-1e300, -2.5, -1.0, -0.5, 0.0, 0.5, 1.0, 2451545.0, 1e300};
  for (size_t i = 1; i < std::size(ordered); ++i) {
    uint8_t a[8], b[8];
    CdxSortableFromDouble(ordered[i - 1], a);
    CdxSortableFromDouble(ordered[i], b);
    EXPECT_LT(std::memcmp(a, b, 8), 0) << ordered[i - 1] << " < " << ordered[i];
  }
}

// A root leaf of two tag names (keys of 10 bytes), as a FoxPro tag directory holds them:
// entries of 3 bytes, 16 bits of record number (here the offset of each tag's header), 4 of
// duplicate count and 4 of trailing count; "COD" (7 trailing) then "DENUMIRE" (2 trailing),
// their bytes stored from the node's end backwards.
std::vector<uint8_t> DirectoryLeaf() {
  std::vector<uint8_t> raw(512, 0);
  const std::vector<uint8_t> header =
      Bytes({0x03, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD7, 0x01,
             0xFF, 0xFF, 0x00, 0x00, 0x0F, 0x0F, 0x10, 0x04, 0x04, 0x03,
             // COD: record 0x0C00, 0 shared, 7 trailing; DENUMIRE: 0x0600, 0, 2
             0x00, 0x0C, 0x70, 0x00, 0x06, 0x20});
  std::copy(header.begin(), header.end(), raw.begin());
  const std::string keys = "DENUMIRECOD";
  std::copy(keys.begin(), keys.end(), raw.end() - long(keys.size()));
  return raw;
}

TEST(CdxPageTest, LeafDecodesAndEncodesToTheSameBytes) {
  TCdxPage page(CdxGeometry(10), false);
  std::string problem;
  const std::vector<uint8_t> raw = DirectoryLeaf();
  ASSERT_TRUE(page.Decode(raw.data(), problem)) << problem;
  EXPECT_FALSE(page.IsInnerNode());
  ASSERT_EQ(page.NumEntries(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.KeyDataOfEntry(0)), 10), "COD       ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.KeyDataOfEntry(1)), 10), "DENUMIRE  ");
  EXPECT_EQ(page.RecNoOfEntry(0), 0x0C00);
  EXPECT_EQ(page.RecNoOfEntry(1), 0x0600);
  EXPECT_EQ(page.LeftSibling(), -1);
  EXPECT_EQ(page.RightSibling(), -1);
  // Records up to 0x0C00 need 12 bits, the counts 4 bits each: 20 bits, 3 bytes, of which the
  // record number takes the 16 left over, as in the file.
  std::vector<uint8_t> encoded(512);
  ASSERT_TRUE(page.Encode(encoded.data(), true));
  EXPECT_EQ(encoded, raw);
}

// Keys sharing a prefix: each entry keeps only the bytes that differ from the key before it; a
// key of only spaces stores none. Four key bytes stored: 480 bytes free. Record numbers below 4 fit
// 2 bits: 1-byte entries as FoxPro writes for a 4-byte key (3 bits per count).
TEST(CdxPageTest, LeafSharesLeadingBytesAndDropsTrailingSpaces) {
  TCdxPage page(CdxGeometry(4), false);
  const char* keys[] = {"    ", "AB  ", "ABC ", "ABCD"};
  for (int i = 0; i < 4; ++i) {
    page.SetEntry(i, i, 0, reinterpret_cast<const uint8_t*>(keys[i]), false);
  }
  page.SetNumEntries(4);
  page.SetSiblings(3, 7);
  std::vector<uint8_t> raw(512);
  ASSERT_TRUE(page.Encode(raw.data(), false));
  const std::vector<uint8_t> header(raw.begin(), raw.begin() + 24);
  EXPECT_EQ(header,
            Bytes({0x02, 0x00, 0x04, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00,
                   0xE0, 0x01, 0x03, 0x00, 0x00, 0x00, 0x07, 0x07, 0x02, 0x03, 0x03, 0x01}));
  // rec | dup << 2 | trail << 5: (0,0,4) (1,0,2) (2,2,1) (3,3,0)
  EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 24, raw.begin() + 28),
            Bytes({0x80, 0x41, 0x2A, 0x0F}));
  EXPECT_EQ(std::string(raw.end() - 4, raw.end()), "DCAB");
  TCdxPage back(CdxGeometry(4), false);
  std::string problem;
  ASSERT_TRUE(back.Decode(raw.data(), problem)) << problem;
  ASSERT_EQ(back.NumEntries(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.KeyDataOfEntry(i)), 4), keys[i]);
    EXPECT_EQ(back.RecNoOfEntry(i), i);
  }
  EXPECT_EQ(back.LeftSibling(), 3);
  EXPECT_EQ(back.RightSibling(), 7);
}

// An interior node: each entry the child's largest key, its record (big-endian) and the
// child's byte offset (big-endian). In memory the last child is the entry after the keyed
// ones, as in the other formats.
TEST(CdxPageTest, InteriorNodeKeepsEveryChildWithItsLargestKey) {
  std::vector<uint8_t> raw(512, 0);
  const std::vector<uint8_t> bytes =
      Bytes({0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  //
             'K',  'E',  'Y',  '1',  0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x06, 0x00,  //
             'K',  'E',  'Y',  '9',  0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x0A, 0x00});
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  TCdxPage page(CdxGeometry(4), false);
  std::string problem;
  ASSERT_TRUE(page.Decode(raw.data(), problem)) << problem;
  EXPECT_TRUE(page.IsInnerNode());
  EXPECT_EQ(page.NumEntries(), 1);
  EXPECT_EQ(page.LowerPageNoOfEntry(0), 3);
  EXPECT_EQ(page.LowerPageNoOfEntry(1), 5);
  EXPECT_EQ(page.RecNoOfEntry(0), 5);
  EXPECT_EQ(page.RecNoOfEntry(1), 0x102);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.KeyDataOfEntry(1)), 4), "KEY9");
  std::vector<uint8_t> encoded(512);
  ASSERT_TRUE(page.Encode(encoded.data(), true));
  EXPECT_EQ(encoded, raw);
}

// Number keys are doubles in memory and sortable bytes on disk; trailing zero bytes are the
// ones a number key drops.
TEST(CdxPageTest, NumberKeysRoundTripThroughTheSortableForm) {
  TCdxPage page(CdxGeometry(8), true);
  const double values[] = {-3.5, 0.0, 1.0, 2451545.0};
  for (int i = 0; i < 4; ++i) {
    uint8_t key[8];
    PutLEDouble(key, values[i]);
    page.SetEntry(i, 100 + i, 0, key, false);
  }
  page.SetNumEntries(4);
  std::vector<uint8_t> raw(512);
  ASSERT_TRUE(page.Encode(raw.data(), true));
  // 1.0 (bf f0 00...) after 0 (80 00...): nothing shared, six trailing zeros, two bytes stored.
  TCdxPage back(CdxGeometry(8), true);
  std::string problem;
  ASSERT_TRUE(back.Decode(raw.data(), problem)) << problem;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(GetLEDouble(back.KeyDataOfEntry(i)), values[i]);
    EXPECT_EQ(back.RecNoOfEntry(i), 100 + i);
  }
  // Key bytes stored: -3.5 all 8 (3f f3 ff ...), 0 one (80), 1.0 two (bf f0), the date five
  // (c1 42 b4 2c 80).
  EXPECT_EQ(GetLE16(raw.data() + 12), 512 - 24 - 4 * raw[23] - (8 + 1 + 2 + 5));
}

// Damaged nodes are refused with the reason, never read past their 512 bytes.
TEST(CdxPageTest, DamagedNodesAreRefused) {
  const struct {
    const char* what;
    int offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"more entries than the leaf holds", 2, Bytes({0xFF, 0x01})},
      {"bits beyond the entry's bytes", 20, Bytes({0x18, 0x04, 0x04})},
      {"entries of no bytes", 23, Bytes({0x00})},
      {"a shared prefix in the first key", 24, Bytes({0x00, 0x0C, 0x71})},
      {"stored bytes beyond the key area", 2, Bytes({0x30, 0x00})},
      {"a sibling that is no node offset", 4, Bytes({0x10, 0x00, 0x00, 0x00})},
      {"an interior node without children", 0, Bytes({0x00, 0x00, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> raw = DirectoryLeaf();
    std::copy(c.bytes.begin(), c.bytes.end(), raw.begin() + c.offset);
    TCdxPage page(CdxGeometry(10), false);
    std::string problem;
    EXPECT_FALSE(page.Decode(raw.data(), problem));
    EXPECT_FALSE(problem.empty());
  }
}

}  // namespace
