// TDbf editing: the framework's edit, insert, post, cancel and delete hooks, and the blob
// streams of memo fields. The table file does the record work (locks, writes, the index seam);
// these hooks hand it the active buffer's record image and keep the cursor on the record.
#include <cstring>

#include "dataset/dbf.h"
#include "dataset/dbf_blob_stream.h"
#include "index/dbf_cursor.h"
#include "platform/db/db_consts.h"
#include "platform/locale/code_pages.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_lang.h"
#include "tablefile/memo_file.h"

namespace dbf {

namespace {

// A call the dataset's state does not allow: the framework's text, named after the component as
// the framework names it, raised as an engine error so one catch serves every failure.
[[noreturn]] void RaiseStateError(const std::string& text, const std::string& componentName) {
  throw EDbfError(TDbfErrorCode::InvalidArgument, platform::ComponentMessage(text, componentName));
}

}  // namespace

using namespace platform;

// ---------------------------------------------------------------------------------------------
// Edit cycle

void TDbf::InternalEdit() {
  const int32_t recNo = activeCursor_->PhysicalRecNo();
  CancelBlobStreams();
  // Locks the record and reads it afresh: the edit starts from what the file holds now.
  tableFile_->LockRecordForEdit(recNo, ActiveBuffer() + kRecordHeaderSize);
  editRecNo_ = recNo;
}

void TDbf::InternalInsert() {
  // A table that cannot take the record says so before anything is typed into it; the ring,
  // which already holds the new blank buffer, shows the records again.
  try {
    tableFile_->CheckWritable();
  } catch (...) {
    Resync(0);
    throw;
  }
}

void TDbf::InternalPost() {
  uint8_t* image = ActiveBuffer() + kRecordHeaderSize;
  CommitBlobStreams(image);
  if (State() == dsEdit) {
    tableFile_->PostRecordUpdate(editRecNo_, image);
    editRecNo_ = -1;
  } else {
    const int32_t recNo = tableFile_->AppendRecord(image);
    activeCursor_->SetPhysicalRecNo(recNo);
  }
}

void TDbf::InternalCancel() {
  CancelBlobStreams();
  if (editRecNo_ >= 0) {
    tableFile_->UnlockPage(editRecNo_);
    editRecNo_ = -1;
  }
}

void TDbf::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  // New records always go to the end of the table file.
  uint8_t* image = buffer + kRecordHeaderSize;
  CommitBlobStreams(image);
  const int32_t recNo = tableFile_->AppendRecord(image);
  activeCursor_->SetPhysicalRecNo(recNo);
}

void TDbf::InternalDelete() {
  const int32_t recNo = activeCursor_->PhysicalRecNo();
  uint8_t* image = ActiveBuffer() + kRecordHeaderSize;
  CancelBlobStreams();
  tableFile_->LockRecordForEdit(recNo, image);
  try {
    image[0] = kRecordDeleted;
    tableFile_->NotifyRecordDeleted(recNo, image);
    tableFile_->PostRecordUpdate(recNo, image);
  } catch (...) {
    tableFile_->UnlockPage(recNo);
    throw;
  }
}

void TDbf::Undelete() {
  CheckActive();
  CheckBrowseMode();
  if (IsEmpty()) RaiseStateError(SDatasetEmpty, Name());
  CheckCanModify();
  UpdateCursorPos();
  const int32_t recNo = activeCursor_->PhysicalRecNo();
  uint8_t* image = ActiveBuffer() + kRecordHeaderSize;
  tableFile_->LockRecordForEdit(recNo, image);
  try {
    image[0] = kRecordLive;
    tableFile_->PostRecordUpdate(recNo, image);
  } catch (...) {
    tableFile_->UnlockPage(recNo);
    Resync(0);
    throw;
  }
  CursorPosChanged();
  Resync(0);
}

// ---------------------------------------------------------------------------------------------
// Bulk appends

void TDbf::BeginBulkAppend() {
  Append();
  tableFile_->BeginAppendBatch();
}

void TDbf::PostBulkRecord(bool deleted) {
  if (State() != dsInsert) RaiseStateError(SNotEditing, Name());
  uint8_t* image = ActiveBuffer() + kRecordHeaderSize;
  CommitBlobStreams(image);
  if (deleted) image[0] = kRecordDeleted;
  tableFile_->AddToAppendBatch(image);
  InternalInitRecord(ActiveBuffer());
}

void TDbf::EndBulkAppend() {
  if (!tableFile_) return;
  try {
    tableFile_->EndAppendBatch();
  } catch (...) {
    Cancel();
    throw;
  }
  Cancel();
}

int64_t TDbf::BulkRecordsWritten() const {
  return tableFile_ ? tableFile_->AppendBatchWritten() : 0;
}

// ---------------------------------------------------------------------------------------------
// Blob streams

std::unique_ptr<TStream> TDbf::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  if (mode != bmRead && State() != dsEdit && State() != dsInsert) {
    RaiseStateError(SNotEditing, Name());
  }
  auto* blobField = dynamic_cast<TBlobField*>(field);
  const int fieldNo = field ? field->FieldNo() : 0;
  if (blobField == nullptr || !tableFile_ || fieldNo <= 0 ||
      size_t(fieldNo) > blobStreams_.size()) {
    RaiseStateError(std::string("Invalid class typecast"), Name());
  }
  std::shared_ptr<TDbfBlobStream>& slot = blobStreams_[size_t(fieldNo - 1)];
  if (!slot) slot = std::make_shared<TDbfBlobStream>(blobField);
  TDbfBlobStream& stream = *slot;

  const uint8_t* image = CurrentRecordImage();
  const TDbfFieldDef* def = NativeFieldDef(field);
  int32_t block = 0;
  const bool hasBlock = image != nullptr && def != nullptr &&
                        tableFile_->GetFieldValueByDef(*def, ftInteger, image, &block) && block > 0;
  if (hasBlock) {
    if (mode == bmWrite) {
      stream.SetSize(0);
    } else if (block != stream.MemoRecNo()) {
      LoadBlobStream(stream, block);
    }
    stream.SetMemoRecNo(block);
  } else if (!stream.Dirty() || mode == bmWrite) {
    // A dirty stream of a record whose memo is still empty keeps what was written so far.
    stream.SetSize(0);
    stream.SetMemoRecNo(0);
  }
  stream.SetMode(mode);
  return std::make_unique<TDbfBlobStreamHandle>(slot);
}

// Contents as stored are read straight into the stream; contents to translate through a buffer
// kept for the next memo. Either way a scan's memo reads allocate only while memos grow. Until
// the read is through, the stream names no block, so a failed read is never taken for the memo.
void TDbf::LoadBlobStream(TDbfBlobStream& stream, int32_t block) {
  stream.SetMemoRecNo(-1);
  const bool translate = stream.BlobField()->Transliterate();
  TMemoryStream& raw = translate ? translator_.MemoBytes() : stream;
  raw.Clear();
  if (TMemoFile* memo = tableFile_->MemoFile()) memo->ReadMemo(block, raw);
  if (translate) {
    stream.Clear();
    if (raw.Size() > 0) {
      const std::string text = TranslateContents(raw.Memory(), size_t(raw.Size()), false);
      stream.WriteBuffer(text.data(), int64_t(text.size()));
    }
  }
  stream.SetPosition(0);
}

void TDbf::CancelBlobStreams() {
  for (auto& stream : blobStreams_) {
    if (stream) stream->CancelChanges();
  }
}

void TDbf::CommitBlobStreams(uint8_t* image) {
  for (size_t i = 0; i < blobStreams_.size(); ++i) {
    TDbfBlobStream* stream = blobStreams_[i].get();
    if (stream == nullptr || !stream->Dirty()) continue;
    // The whole contents are stored: their length is the stream's, not any reader's position.
    TMemoryStream raw;
    if (stream->Size() > 0) {
      if (stream->BlobField()->Transliterate()) {
        const std::string text = TranslateContents(stream->Memory(), size_t(stream->Size()), true);
        raw.WriteBuffer(text.data(), int64_t(text.size()));
      } else {
        raw.WriteBuffer(stream->Memory(), stream->Size());
      }
    }
    TMemoFile* memo = tableFile_->MemoFile();
    int32_t block = 0;
    if (memo) {
      memo->WriteMemo(block, raw);
    } else if (raw.Size() > 0) {
      throw EDbfError(Format(STRING_MEMO_FILE_MISSING, {tableFile_->FileName()}));
    }
    const TDbfFieldDef* def = NativeFieldDef(stream->BlobField());
    if (def == nullptr) continue;
    tableFile_->SetFieldValueByDef(*def, ftInteger, block > 0 ? &block : nullptr, image);
    stream->SetMemoRecNo(block);
    stream->SetDirty(false);
  }
}

void TDbf::ReleaseBlobStreams() {
  // A stream still held by a caller outlives the dataset but tells it nothing any more.
  for (auto& stream : blobStreams_) {
    if (stream) stream->Detach();
  }
  blobStreams_.clear();
}

std::string TDbf::TranslateContents(const uint8_t* data, size_t length, bool toOem) {
  if (!OnTranslate) return translator_.TranslateContents(data, length, toOem, nullptr);
  return translator_.TranslateContents(
      data, length, toOem,
      [this](const char* src, char* dest, bool oem) { return OnTranslate(*this, src, dest, oem); });
}

}  // namespace dbf
