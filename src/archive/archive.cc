#include "archive/archive.h"

#include <cstring>

#include "archive/data_block_io.h"
#include "archive/header_reader.h"
#include "archive/key_read_ahead.h"
#include "archive/name_decoder.h"
#include "archive/position_guard.h"
#include "crypto/key_workers.h"
#include "platform/file_attributes.h"
#include "platform/positioned_read.h"
#include "support/console.h"
#include "support/error_reporter.h"
#include "support/run_options.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace vyk {

namespace {

// Blocks that begin this far behind the mark or later are encrypted when the main header says
// so: the mark (7 bytes) and a plain 13-byte main header come first.
constexpr int64_t kFirstEncryptedOffset = kMarkSize + kMainHeadSize;
constexpr int kSaltSize = 8;
constexpr uint8_t kLastKnownEncryptVersion = 36;

// Replaces '/' by '\' and, for Unix hosts, ':' by '_'.
template <class Char>
void NormaliseSeparators(Char* name, bool unix_host) {
  for (Char* p = name; *p != 0; ++p) {
    if (*p == '/') *p = '\\';
    else if (unix_host && *p == ':') *p = '_';
  }
}

// Both name forms of an entry, alike.
void NormaliseName(FileHeader& header) {
  const bool unix_host = header.host_os == kHostUnix;
  NormaliseSeparators(header.file_name, unix_host);
  NormaliseSeparators(header.file_name_w, unix_host);
}

// Linux file names are UTF-8: the name used for the destination, the messages, the name filter
// and the listing is the exact wide name in UTF-8, so that every character of it survives. The
// 8-bit name stays only when the UTF-8 form does not fit a name buffer; for a UTF-8 field that
// 8-bit name is the low byte of every character.
void UseUtf8Name(FileHeader& header, bool utf8_field) {
  char utf8[kNameCapacity];
  if (WideToUtf8(header.file_name_w, utf8, sizeof(utf8)) >= 0) {
    CopyBounded(header.file_name, utf8, sizeof(header.file_name));
  } else if (utf8_field) {
    WideToNarrow(header.file_name_w, header.file_name, kNameCapacity);
    header.file_name[kNameCapacity - 1] = 0;
  }
}

// A packed size added to a position may not overflow it; a value that would is no position in
// any file, and is treated as one that does not advance.
int64_t AddSize(int64_t position, uint64_t size) {
  if (position < 0 || size > static_cast<uint64_t>(INT64_MAX - position)) return INT64_MIN;
  return position + static_cast<int64_t>(size);
}

}  // namespace

bool IsArchiveMark(const uint8_t* p) {
  // The mark is compared in two pieces of immediate values, never from a table: a table of the
  // pieces could be laid out in one run of seven bytes, and the module would then hold the mark
  // itself and look like an archive to the search. The barrier keeps the compiler from fusing
  // the two comparisons into one constant.
  if (p[0] != 0x56 || p[1] != 0x79 || p[2] != 0x6B || p[3] != 0x21) return false;
  __asm__ __volatile__("" ::: "memory");
  return p[4] == 0x1A && p[5] == 0x07 && p[6] == 0x00;
}

Archive::Archive(RunOptions* options) : options_(options) {
  if (options_ == nullptr) {
    own_options_ = new RunOptions();
    options_ = own_options_;
  }
}

Archive::~Archive() {
  delete key_read_ahead_;
  delete data_io_;
  delete own_options_;
}

bool Archive::FindMark() {
  start_offset = 0;
  if (IsArchiveMark(mark)) return true;
  // One read of the window behind the first seven bytes; the first occurrence wins.
  uint8_t* window = new uint8_t[kMarkSearchWindow];
  const int64_t window_start = Tell();
  int got = Read(window, kMarkSearchWindow - 16);
  bool found = false;
  for (int i = 0; i + kMarkSize <= got; ++i) {
    if (window[i] == 0x56 && IsArchiveMark(window + i)) {
      start_offset = static_cast<uint32_t>(window_start + i);
      found = true;
      break;
    }
  }
  delete[] window;
  if (!found) return false;
  Seek(start_offset, kSeekSet);
  return Read(mark, kMarkSize) == kMarkSize;
}

bool Archive::LocateArchive(bool accept_damaged_main_header) {
  headers_encrypted = false;
  if (Read(mark, kMarkSize) != kMarkSize) return false;
  if (!FindMark()) return false;

  // Nothing readable behind the mark is no archive at all.
  if (ReadNextHeader() == 0) return false;
  SkipToNextBlock();
  // A first block of another type leaves the main header unread: treated like a damaged one.
  if (current_block_type != kMainHead || computed_header_crc != main_header.head_crc) {
    PrintError("%s", MessageText("\nThe archive header is corrupt"));
    if (!accept_damaged_main_header) return false;
  }

  const uint16_t flags = main_header.flags;
  volume = (flags & kMainVolume) != 0;
  solid = (flags & kMainSolid) != 0;
  comment_present = (flags & kMainComment) != 0;
  locked = (flags & kMainLock) != 0;
  recovery_present = (flags & kMainProtect) != 0;
  headers_encrypted = (flags & kMainPassword) != 0;

  if (main_header.encrypt_version > kLastKnownEncryptVersion) {
    Errors().RecordError(RC_WARNING);
    return false;
  }

  ScanLeadingBlocks();

  if (!volume || !not_first_volume) {
    CopyBounded(first_volume_name, FileName(), sizeof(first_volume_name));
    WideCopyN(first_volume_name_w, FileNameW(), kNameCapacity);
    first_volume_name_w[kNameCapacity - 1] = 0;
  }
  return true;
}

void Archive::ScanLeadingBlocks() {
  // The data blocks in front of the first entry tell whether there is a comment and whether
  // this is a later volume; the walk itself starts again right behind the main header.
  const int64_t saved_current = current_block_pos;
  const int64_t saved_next = next_block_pos;
  PositionGuard guard(*this);
  not_first_volume = false;
  // The walk that follows reads these blocks again and reports their damage then; reporting it
  // here as well would show every such message twice and count every such error twice.
  quiet_scan_ = true;
  const bool later_volume_numbering = volume && (main_header.flags & kMainFirstVolume) == 0;
  while (ReadNextHeader() > 0) {
    if (current_block_type == kNewSubHead) {
      if (strcmp(data_header.file_name, kCommentBlockName) == 0) comment_present = true;
      if ((data_header.flags & kFileSplitBefore) != 0 || later_volume_numbering) not_first_volume = true;
      SkipToNextBlock();
      continue;
    }
    if (current_block_type == kFileHead) {
      if ((file_header.flags & kFileSplitBefore) != 0 || (later_volume_numbering && SetsFirstVolumeFlag(file_header.unp_ver))) {
        not_first_volume = true;
      }
    }
    break;
  }
  quiet_scan_ = false;
  current_block_pos = saved_current;
  next_block_pos = saved_next;
}

void Archive::ReportCorruptHeader(const char* name, uint32_t code) {
  damaged_header = true;
  if (quiet_scan_) return;
  Errors().RecordError(code);
  PrintError(MessageText("\n%s - the file header is corrupt"), ShownName(name).text);
}

void Archive::ReadFileBlock(HeaderReader& reader, FileHeader& header, bool is_data_block) {
  header.pack_size = reader.Get4();
  header.unp_size = reader.Get4();
  header.host_os = static_cast<uint8_t>(reader.Get1());
  header.file_crc = reader.Get4();
  header.file_time = reader.Get4();
  header.unp_ver = static_cast<uint8_t>(reader.Get1());
  header.method = static_cast<uint8_t>(reader.Get1());
  header.name_size = static_cast<uint16_t>(reader.Get2());
  header.file_attr = reader.Get4();
  header.stored_attr = header.file_attr;
  if ((header.flags & kFileLarge) != 0) {
    header.high_pack_size = reader.Get4();
    header.high_unp_size = reader.Get4();
  } else {
    header.high_pack_size = 0;
    header.high_unp_size = 0;
    if (header.unp_size == 0xFFFFFFFFu) {
      header.unp_size = 0;
      header.high_unp_size = kUnknownSizeHigh;
    }
  }
  header.full_pack_size = (static_cast<uint64_t>(header.high_pack_size) << 32) | header.pack_size;
  header.full_unp_size = (static_cast<uint64_t>(header.high_unp_size) << 32) | header.unp_size;

  // The name field, at most kMaxNameField bytes of it, always terminated.
  char field[kMaxNameField + 1];
  const int field_size = header.name_size < kMaxNameField ? header.name_size : kMaxNameField;
  reader.GetBytes(field, field_size);
  field[field_size] = 0;
  CopyBounded(header.file_name, field, sizeof(header.file_name));
  header.file_name_w[0] = 0;

  if (is_data_block) {
    // Data-block bytes sit between the name and the salt; a data block's name is 8-bit text.
    const int fixed = (header.flags & kFileSalt) != 0 ? kFileHeadLargeFixedSize : kFileHeadFixedSize;
    const int count = static_cast<int>(header.head_size) - static_cast<int>(header.name_size) - fixed;
    header.sub_data.SoftReset();
    if (count > 0) {
      header.sub_data.Alloc(static_cast<size_t>(count));
      reader.GetBytes(header.sub_data.data(), count);
    }
  } else {
    if ((header.flags & kFileUnicode) != 0) {
      const size_t narrow_length = strlen(field);
      const bool utf8_field = narrow_length == static_cast<size_t>(field_size);
      if (utf8_field) {
        // No zero byte in the field: the name is UTF-8. Only well-formed UTF-8 is a Unicode
        // form; any other bytes stay the 8-bit name as stored.
        if (IsValidUtf8(field, narrow_length)) Utf8ToWide(field, header.file_name_w, kNameCapacity);
      } else {
        NameDecoder decoder;
        decoder.DecodeName(field, narrow_length + 1, reinterpret_cast<const uint8_t*>(field) + narrow_length + 1,
                           static_cast<size_t>(field_size) - narrow_length - 1, header.file_name_w,
                           kNameCapacity);
      }
      if (header.file_name_w[0] == 0) {
        header.flags &= static_cast<uint16_t>(~kFileUnicode);
      } else {
        UseUtf8Name(header, utf8_field);
      }
    }
    if (MarksDirectoryByAttribute(header.unp_ver) && (header.file_attr & kAttrDirectory) != 0) header.flags |= kFileDirectory;
    if (header.host_os > kHostBeOs) {
      header.file_attr = (header.flags & kFileDirectory) == kFileDirectory ? kAttrDirectory : kAttrArchive;
    }
    NormaliseName(header);
  }

  if ((header.flags & kFileSalt) != 0) {
    reader.GetBytes(header.salt, kSaltSize);
  } else {
    memset(header.salt, 0, sizeof(header.salt));
  }

  header.mtime.SetDos(header.file_time);
  header.ctime.Clear();
  header.atime.Clear();
  header.arctime.Clear();
  if ((header.flags & kFileExtTime) != 0) {
    // Four 4-bit groups, highest first: modification, creation, access, archiving time.
    const uint32_t groups = reader.Get2();
    TimeRecord* times[4] = {&header.mtime, &header.ctime, &header.atime, &header.arctime};
    for (int k = 0; k < 4; ++k) {
      const uint32_t g = (groups >> ((3 - k) * 4)) & 0xF;
      if ((g & 8) == 0) continue;
      TimeRecord& time = *times[k];
      if (k != 0) time.SetDos(reader.Get4());
      // A DOS time holds even seconds only, so the extra second never carries.
      if ((g & 4) != 0) time.second++;
      const int n = static_cast<int>(g & 3);
      uint32_t fraction = 0;
      for (int j = 0; j < n; ++j) fraction |= reader.Get1() << (8 * (j + 3 - n));
      time.fraction = static_cast<int32_t>(fraction);
    }
  }
}

int Archive::ReadNextHeader() {
  current_block_pos = Tell();
  const bool encrypted = headers_encrypted && current_block_pos >= start_offset + kFirstEncryptedOffset;
  HeaderReader reader(*this, encrypted ? &header_decryptor : nullptr);

  if (encrypted) {
    if (Read(header_salt, kSaltSize) != kSaltSize) return 0;
    RunOptions& run = *options_;
    if (run.password[0] == 0) {
      PromptPassword(kPasswordOfArchiveHeaders, FileName(), run.password, sizeof(run.password));
    }
    SetDecryptionKey(header_decryptor, run.password, header_salt, false,
                     KeyPreservesInput(main_header.encrypt_version));
  }

  if (reader.Fill(kBlockPrefixSize) == 0) {
    const int64_t length = GetLength();
    if ((current_block_pos > length || next_block_pos > length) && !quiet_scan_) {
      PrintError("%s", MessageText("\nUnexpected end of archive"));
      Errors().RecordError(RC_WARNING);
    }
    return 0;
  }

  const uint16_t head_crc = static_cast<uint16_t>(reader.Get2());
  const uint32_t head_type = reader.Get1();
  const uint16_t flags = static_cast<uint16_t>(reader.Get2());
  const uint16_t head_size = static_cast<uint16_t>(reader.Get2());

  if (head_size < kBlockPrefixSize) {
    ReportCorruptHeader("???", RC_CRC);
    return 0;
  }

  if (head_type == kCommHead || (head_type == kMainHead && (flags & kMainComment) != 0)) {
    // An old-style comment inside the main header is not taken in; the next position still
    // skips it through the full header size.
    reader.Fill(6);
  } else {
    reader.Fill(head_size - kBlockPrefixSize);
  }

  next_block_pos = current_block_pos + head_size;

  switch (head_type) {
    case kMainHead:
      main_header.head_crc = head_crc;
      main_header.head_type = head_type;
      main_header.flags = flags;
      main_header.head_size = head_size;
      main_header.high_pos_av = static_cast<uint16_t>(reader.Get2());
      main_header.pos_av = reader.Get4();
      if ((flags & kMainEncryptVersion) != 0) main_header.encrypt_version = static_cast<uint8_t>(reader.Get1());
      break;
    case kFileHead:
    case kNewSubHead: {
      const bool is_data_block = head_type == kNewSubHead;
      FileHeader& header = is_data_block ? data_header : file_header;
      header.head_crc = head_crc;
      header.head_type = head_type;
      header.flags = flags;
      header.head_size = head_size;
      ReadFileBlock(reader, header, is_data_block);
      next_block_pos = AddSize(next_block_pos, header.full_pack_size);
      const uint16_t parsed_crc =
          static_cast<uint16_t>(~reader.GetChecksum((header.flags & kFilePartialCrc) != 0));
      if (parsed_crc != header.head_crc) {
        if (is_data_block) {
          const size_t used = strlen(header.file_name);
          CopyBounded(header.file_name + used, "- ???", sizeof(header.file_name) - used);
        }
        ReportCorruptHeader(header.file_name, RC_WARNING);
      }
      break;
    }
    case kEndArcHead:
      end_header.head_crc = head_crc;
      end_header.head_type = head_type;
      end_header.flags = flags;
      end_header.head_size = head_size;
      if ((flags & kEndDataCrc) != 0) end_header.arc_data_crc = reader.Get4();
      if ((flags & kEndVolumeNumber) != 0) end_header.vol_number = static_cast<uint16_t>(reader.Get2());
      break;
    default:
      if ((flags & kLongBlock) != 0) next_block_pos = AddSize(next_block_pos, reader.Get4());
      break;
  }

  computed_header_crc = static_cast<uint16_t>(~reader.GetChecksum(false));
  current_block_type = head_type;

  if (encrypted) {
    // The salt and the padding of the last cipher block lie between this header and its data.
    const int padding = reader.buffer_size() > head_size ? reader.buffer_size() - head_size : 0;
    next_block_pos = AddSize(next_block_pos, static_cast<uint64_t>(padding + kSaltSize));
    if (head_crc != computed_header_crc && !(head_type == kEndArcHead && (flags & kEndRevSpace) != 0 &&
                                              EndBlockMayPassUnchecked())) {
      PrintError(MessageText("\nEncrypted file:  CRC failed in %s (password incorrect ?)"), ShownName(FileName()).text);
      Close();
      damaged_header = true;
      Errors().RecordError(RC_CRC);
      return 0;
    }
  }

  if (next_block_pos <= current_block_pos) {
    ReportCorruptHeader("???", RC_CRC);
    return 0;
  }
  // The following header's key is needed next, right after this block is handled: it derives
  // meanwhile on another core.
  if (encrypted) DeriveNextHeaderKeyAhead(*this);
  return reader.data_size();
}

int Archive::PeekAt(int64_t offset, void* buffer, int count) {
  if (stream_ == nullptr || count < 0) return -1;
  return PlatformReadAt(stream_, offset, buffer, static_cast<size_t>(count));
}

void Archive::ReadAheadEntryKeys(const char* password) {
  if (KeyWorkerCount() == 0) return;
  if (key_read_ahead_ == nullptr) key_read_ahead_ = new KeyReadAhead();
  key_read_ahead_->LookAhead(*this, password);
}

bool Archive::EndBlockMayPassUnchecked() {
  // An end block written with reserved space ends in seven zero bytes in front of the current
  // position; such a block is accepted without its checksum.
  const int64_t here = Tell();
  if (here < kMarkSize) return false;
  uint8_t tail[kMarkSize];
  Seek(here - kMarkSize, kSeekSet);
  const int got = Read(tail, kMarkSize);
  Seek(here, kSeekSet);
  if (got != kMarkSize) return false;
  for (uint8_t b : tail) {
    if (b != 0) return false;
  }
  return true;
}

void Archive::SkipToNextBlock() {
  // A damaged size may put the next block further than the system can seek. The file then
  // ends before that block: standing at its end lets the next read report the truncation
  // instead of ending the run with a seek error.
  if (!SeekRaw(next_block_pos, kSeekSet)) Seek(0, kSeekEnd);
}

int Archive::FindBlockOfType(uint32_t type) {
  for (;;) {
    const int size = ReadNextHeader();
    if (size == 0) return 0;
    if (current_block_type == kEndArcHead && type != kEndArcHead) return 0;
    if (current_block_type == type) return size;
    SkipToNextBlock();
  }
}

int Archive::FindNamedDataBlock(const char* name) {
  for (;;) {
    const int size = ReadNextHeader();
    if (size == 0 || current_block_type == kEndArcHead) return 0;
    if (current_block_type == kNewSubHead && strcmp(data_header.file_name, name) == 0) return size;
    SkipToNextBlock();
  }
}

void Archive::RequireArchive(bool accept_damaged_main_header) {
  if (!LocateArchive(accept_damaged_main_header)) {
    PrintError(MessageText("\nERROR: Bad archive %s\n"), ShownName(FileName()).text);
    Errors().Terminate(RC_FATAL);
  }
}

bool Archive::IsDirectory() const { return (file_header.flags & kFileDirectory) == kFileDirectory; }

bool Archive::IsVolumeLabel() const {
  return file_header.host_os < kHostUnix && (file_header.file_attr & kAttrVolumeLabel) != 0;
}

void Archive::NormaliseAttributes() {
  if (file_header.host_os >= kHostUnix) file_header.file_attr = IsDirectory() ? kAttrDirectory : kAttrArchive;
}

}  // namespace vyk
