// Opens arbitrary bytes as a memo file in memory and reads a few memos, then stores one and
// reads it back: damaged headers, lengths and terminators must end in the bytes the file
// holds or an engine error, never in a crash, a hang or a giant allocation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/exceptions.h"
#include "platform/os/streams.h"
#include "tablefile/byte_order.h"
#include "tablefile/memo_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the format; the rest is the file.
  const uint8_t choice = data[0];
  platform::TMemoryStream file;
  file.WriteBuffer(data + 1, int64_t(size - 1));
  std::unique_ptr<dbf::TMemoFile> memo;
  switch (choice % 4) {
    case 0:
      memo = std::make_unique<dbf::TDbaseMemoFile>(nullptr, "", dbf::pmMemoryExisting, false, 0,
                                                   dbf::tvDBase3);
      break;
    case 1:
      memo = std::make_unique<dbf::TDbaseMemoFile>(nullptr, "", dbf::pmMemoryExisting, false, 0,
                                                   dbf::tvDBase4);
      break;
    default:
      memo = std::make_unique<dbf::TFoxProMemoFile>(nullptr, "", dbf::pmMemoryExisting, false, 0,
                                                    dbf::tvFoxPro);
      break;
  }
  memo->SetStream(&file);
  try {
    memo->OpenMemo();
    platform::TMemoryStream dest;
    const int64_t fileSize = file.Size();
    // Block numbers: the usual first ones, and two taken from the input itself.
    int32_t blocks[6] = {1, 2, 8, 512, 0, 0};
    if (size >= 9) {
      blocks[4] = int32_t(dbf::GetLE32(data + 1));
      blocks[5] = int32_t(dbf::GetBE32(data + 5));
    }
    for (int32_t block : blocks) {
      memo->ReadMemo(block, dest);
      // Nothing read can be longer than the file that holds it.
      if (dest.Size() > fileSize) __builtin_trap();
    }
    const std::string text = "fuzz memo text";
    platform::TMemoryStream source;
    source.WriteBuffer(text.data(), int64_t(text.size()));
    int32_t block = (choice & 0x80) ? blocks[4] : 0;
    memo->WriteMemo(block, source);
    memo->ReadMemo(block, dest);
    if (dest.Bytes() != std::vector<uint8_t>(text.begin(), text.end())) __builtin_trap();
  } catch (const platform::Exception&) {
  }
  return 0;
}
