// TIndexTag: one entry of an MDX file's tag table, inside the in-memory 2048-byte header.
// dBase IV entries hold the tag header's page (0), a name of up to 10 characters (4..14),
// the key format (15), three thread bytes (16..18), 2 (19) and the key type (20); dBase 7
// entries the same with names of up to 32 characters (4..36) and the rest from 37 on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dbf {

class TIndexTag {
 public:
  explicit TIndexTag(uint8_t* entry) : entry_(entry) {}
  virtual ~TIndexTag() = default;

  void SetEntry(uint8_t* entry) { entry_ = entry; }
  int32_t HeaderPageNo() const;
  void SetHeaderPageNo(int32_t page);
  std::string TagName() const;
  // Upper-cased (ASCII letters), cut to the variant's length, NUL-terminated.
  void SetTagName(const std::string& name);
  char KeyType() const { return char(entry_[TypeOffset() + 5]); }
  // Writes the fields after the name for a new tag.
  void SetCreationFields(uint8_t keyFormat, char keyType);

  // The bytes an entry needs to hold every field of the variant.
  virtual int MinimumEntrySize() const = 0;
  // Most characters in a name.
  virtual int NameLength() const = 0;

 protected:
  // Offset of the key format byte; thread bytes, 2 and the key type follow it.
  virtual int TypeOffset() const = 0;
  uint8_t* entry_;
};

class TMdx4Tag : public TIndexTag {
 public:
  using TIndexTag::TIndexTag;
  int MinimumEntrySize() const override { return 21; }
  int NameLength() const override { return 10; }

 protected:
  int TypeOffset() const override { return 15; }
};

class TMdx7Tag : public TIndexTag {
 public:
  using TIndexTag::TIndexTag;
  int MinimumEntrySize() const override { return 43; }
  int NameLength() const override { return 32; }

 protected:
  int TypeOffset() const override { return 37; }
};

}  // namespace dbf
