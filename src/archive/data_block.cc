// Data blocks of the archive: the archive comment, entry comments, and the data of any data block
// read into memory or a file through the archive's own pipe (a packed reader and a memory or file
// output) and a decoder of its own, so that the extraction's decoder state is never disturbed by
// a comment.
#include <cstring>

#include "archive/archive.h"
#include "archive/comment_text.h"
#include "archive/data_block_io.h"
#include "archive/position_guard.h"
#include "decompress/lz_decoder.h"
#include "decompress/stored_copy.h"
#include "support/console.h"
#include "support/error_reporter.h"
#include "support/file.h"
#include "support/run_options.h"

namespace vyk {

namespace {

constexpr uint8_t kLastKnownUnpackVersion = 36;
// A data block read into memory is at most this large. Comments are a few kilobytes; a size
// beyond this is no comment the program shows, and would only make it allocate what the header
// claims.
constexpr uint32_t kMaxMemoryBlockSize = 16u << 20;

bool IsKnownMethod(uint8_t method) { return method >= '0' && method <= '5'; }

}  // namespace

void Archive::ShowArchiveComment() {
  GrowArray<uint8_t> text;
  if (!LoadArchiveComment(text)) return;
  // PrintComment cuts the text at its end-of-text mark.
  PrintMessage("\n");
  PrintComment(reinterpret_cast<const char*>(text.data()), static_cast<int>(text.Size()));
}

bool Archive::LoadArchiveComment(GrowArray<uint8_t>& text) {
  if (!comment_present) return false;
  PositionGuard guard(*this);
  // The search reads headers the walk reads again later: it reports nothing of them, and leaves
  // the walk's block positions as they were.
  const int64_t saved_current = current_block_pos;
  const int64_t saved_next = next_block_pos;
  bool loaded = false;
  if ((main_header.flags & kMainComment) == 0) {
    Seek(start_offset + kMarkSize + main_header.head_size, kSeekSet);
    quiet_scan_ = true;
    const bool found = FindNamedDataBlock(kCommentBlockName) > 0;
    quiet_scan_ = false;
    loaded = found && LoadCommentText(text) > 0;
  } else {
    // An old-style comment inside the main header: its header is read, its text is not.
    Seek(start_offset + kMarkSize + kMainHeadSize, kSeekSet);
    quiet_scan_ = true;
    ReadNextHeader();
    quiet_scan_ = false;
    loaded = !text.Empty();
  }
  current_block_pos = saved_current;
  next_block_pos = saved_next;
  return loaded;
}

int Archive::LoadCommentText(GrowArray<uint8_t>& text) {
  text.SoftReset();
  if (!ReadDataBlock(&text, nullptr)) {
    text.SoftReset();
    return 0;
  }
  return CommentTextFromData(text, (data_header.file_attr & kWideCommentAttribute) != 0);
}

bool Archive::ReadDataBlock(GrowArray<uint8_t>* output, File* destination) {
  DataHeader& header = data_header;
  if (computed_header_crc != header.head_crc) {
    PrintError("%s", MessageText("\nERROR: Corrupt data header found, ignored"));
    Errors().RecordError(RC_CRC);
    return false;
  }
  if (!IsKnownMethod(header.method) || header.unp_ver > kLastKnownUnpackVersion ||
      (output != nullptr && header.unp_size > kMaxMemoryBlockSize)) {
    PrintError("%s", MessageText("\nWARNING: Unknown data header format, ignored"));
    return false;
  }
  if (header.pack_size == 0 && (header.flags & kFileSplitAfter) == 0) return true;

  const bool encrypted = (header.flags & kFileEncrypted) != 0;
  const char* password = options_->password;
  if (encrypted && password[0] == 0) return false;

  if (data_io_ == nullptr) data_io_ = new DataBlockIo();
  DataBlockIo& io = *data_io_;
  io.Reset();
  if (output != nullptr) {
    output->Alloc(header.unp_size);
    io.SetMemoryOutput(output->data(), header.unp_size);
  }
  PackedReader& reader = io.reader;
  if (encrypted) {
    reader.SetDecryption(header.unp_ver, password, (header.flags & kFileSalt) != 0 ? header.salt : nullptr,
                         KeyPreservesInput(header.unp_ver));
  }
  reader.packed_left = header.pack_size;
  reader.source = this;
  reader.continues_next_volume = (header.flags & kFileSplitAfter) != 0;
  reader.header_override = &header;
  io.destination = destination;

  if (header.method == kMethodStored) {
    CopyStored(io, header.unp_size);
  } else {
    LzDecoder* decoder = new LzDecoder(&io);
    decoder->SetupWindow();
    decoder->SetExpectedSize(header.unp_size);
    decoder->Decode(header.unp_ver, false);
    delete decoder;
  }

  if (header.file_crc == ~io.unpacked_crc) return true;
  PrintError(MessageText("\nERROR: Corrupt %s data block"), ShownName(header.file_name).text);
  Errors().RecordError(RC_CRC);
  if (output != nullptr) output->SoftReset();
  return false;
}

}  // namespace vyk
