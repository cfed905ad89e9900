// Index tags whose keys use the dBase functions: a production index written with such tags
// opens with every tag usable, walks in key order and verifies against the records after it
// is opened again for writing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/dbf_parser.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "tablefile/dbf_file.h"

namespace dbf {
namespace {

using testing_support::BuildDbf3;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(IndexTagsOverDBaseFunctions, WrittenReopenedAndVerified) {
  TempDir dir;
  // NAME C(10), AMOUNT N(8,2), BORN D; record 3 is deleted. No language driver: keys compare
  // byte by byte, the order DESCEND reverses.
  const std::vector<std::string> records = {
      " Smith        12.5019900517", " al           -3.0020010101", "*Zed          40.0019551231",
      "   Bob         0.0019900102"};
  const std::string tablePath = dir.File("people.dbf");
  WriteFileBytes(
      tablePath,
      BuildDbf3(0x03, 0x00, {{"NAME", 'C', 10}, {"AMOUNT", 'N', 8, 2}, {"BORN", 'D', 8}}, records));
  TDbfFile table;
  table.SetFileName(tablePath);
  table.SetMode(pmExclusiveExisting);
  table.OpenTable();
  const auto record = [&](int32_t recNo) {
    std::vector<uint8_t> image(size_t(table.RecordSize()));
    table.ReadRecord(recNo, image.data());
    return image;
  };
  const struct {
    const char* tag;
    const char* expression;
    std::vector<int32_t> order;
  } tags[] = {
      {"TRIMMED", "UPPER(ALLTRIM(NAME))", {2, 4, 1, 3}},
      {"YEARS", "STR(YEAR(BORN), 4) + DTOC(BORN)", {3, 4, 1, 2}},
      {"POSITIVE", "IIF(AMOUNT > 0, AMOUNT, 0)", {2, 4, 1, 3}},
      {"BYDAY", "DESCEND(DTOS(BORN))", {2, 1, 4, 3}},
  };
  const std::string indexPath = dir.File("people.mdx");
  {
    TIndexFile index(&table);
    index.SetFileName(indexPath);
    index.SetMode(pmExclusiveNew);
    index.Open();
    for (const auto& t : tags) index.CreateIndex(t.expression, t.tag, 0);
    uint8_t key[104];
    for (int tag = 0; tag < index.TagCount(); ++tag) {
      for (int32_t r = 1; r <= 4; ++r) {
        index.ExtractKey(tag, record(r).data(), key);
        ASSERT_TRUE(index.InsertKey(tag, key, r));
      }
    }
  }
  TIndexFile index(&table);
  index.SetFileName(indexPath);
  index.SetMode(pmExclusiveExisting);
  index.Open();
  ASSERT_EQ(index.TagCount(), 4);
  for (int tag = 0; tag < 4; ++tag) {
    EXPECT_TRUE(index.Tag(tag).Usable())
        << tags[tag].expression << ": " << index.Tag(tag).unusableReason;
    std::vector<int32_t> order;
    index.ForEachEntry(tag, [&](const uint8_t*, int32_t recNo) {
      order.push_back(recNo);
      return true;
    });
    EXPECT_EQ(order, tags[tag].order) << tags[tag].expression;
  }
  const TIndexCheckResult result = TIndexIntegrityCheck(index).Run();
  EXPECT_TRUE(result.Sound()) << (result.problems.empty() ? "" : result.problems[0].text);
}

}  // namespace
}  // namespace dbf
