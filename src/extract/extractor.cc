#include "extract/extractor.h"

#include <cstdint>
#include <cstring>

#include "archive/archive.h"
#include "archive/block_records.h"
#include "archive/name_filter.h"
#include "archive/volume.h"
#include "archive/volume_name.h"
#include "crypto/crc32.h"
#include "crypto/wipe.h"
#include "decompress/lz_decoder.h"
#include "decompress/stored_copy.h"
#include "extract/output_file.h"
#include "extract/safe_names.h"
#include "extract/unix_permissions.h"
#include "support/console.h"
#include "support/error_reporter.h"
#include "support/file.h"
#include "support/file_system.h"
#include "support/paths.h"
#include "support/run_options.h"
#include "support/strings.h"
#include "support/text_list.h"

namespace vyk {
namespace {

constexpr char kReuseChoices[] = "_Yes_No_All";
enum ReuseAnswer { kReuseYes = 1, kReuseNo = 2, kReuseAll = 3 };

bool IsKnownMethod(const FileHeader& header) {
  return IsLzVersion(header.unp_ver) || header.method == kMethodStored;
}

// The decoders count the expected size in signed 64 bits. An unpacked size of 2^63 or more is
// no size any output can reach, so it means "no limit", never a negative one that would clip
// every byte away.
int64_t ExpectedSize(uint64_t unpacked_size) {
  return unpacked_size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(unpacked_size);
}

}  // namespace

Extractor::Extractor()
    : decoder_(nullptr),
      file_count_(0),
      archive_name_{},
      archive_name_w_{},
      password_{},
      use_password_for_all_(false),
      dest_name_{},
      dest_name_w_{},
      stop_walk_(false) {
  decoder_ = new LzDecoder(&pipe_);
  decoder_->SetupWindow();
}

Extractor::~Extractor() {
  delete decoder_;
  WipeMemory(password_, sizeof(password_));
}

void Extractor::ExtractAll(RunOptions& options) {
  pipe_.packed.command = options.command[0];
  TextList& names = *options.archive_names;
  FileInfo info;
  names.ResetCursor();
  for (const char* name = names.NextString(); name != nullptr; name = names.NextString()) {
    if (GetFileInfo(name, nullptr, &info)) pipe_.packed.total_size += static_cast<uint64_t>(info.size);
  }
  names.ResetCursor();
  while (names.CopyNextString(archive_name_, archive_name_w_, kNameCapacity)) {
    archive_name_[kNameCapacity - 1] = 0;
    archive_name_w_[kNameCapacity - 1] = 0;
    // A password typed for one archive's encrypted headers does not carry over to the next.
    char saved_password[sizeof(options.password)];
    memcpy(saved_password, options.password, sizeof(saved_password));
    ProcessArchive(options);
    memcpy(options.password, saved_password, sizeof(saved_password));
    WipeMemory(saved_password, sizeof(saved_password));
    if (GetFileInfo(archive_name_, nullptr, &info)) {
      pipe_.packed.processed_size += static_cast<uint64_t>(info.size);
    }
  }
  if (file_count_ == 0) {
    PrintMessage("%s", MessageText("\nNo files to extract"));
    Errors().RecordError(RC_WARNING);
  } else if (Errors().error_count() != 0) {
    PrintMessage(MessageText("\nTotal errors: %ld"), static_cast<long>(Errors().error_count()));
  } else {
    PrintMessage("%s", MessageText("\nAll OK"));
  }
}

void Extractor::ProcessArchive(RunOptions& options) {
  Archive archive(&options);
  if (!archive.OpenOrReport(archive_name_, archive_name_w_)) {
    Errors().RecordError(RC_OPEN);
    return;
  }
  if (!archive.LocateArchive(true)) {
    PrintMessage(MessageText("\n%s is not VYK archive"), ShownName(archive_name_).text);
    if (ExtensionIs(archive_name_, "vyk")) Errors().RecordError(RC_WARNING);
    return;
  }
  if (!archive.IsOpened()) return;
  // The percentage of a volume set runs once over the whole set: the following volumes found
  // join the total, up to the first name that does not exist.
  if (archive.volume) {
    char next[kVolumeNameCapacity];
    CopyBounded(next, archive_name_, sizeof(next));
    const bool old_scheme = (archive.main_header.flags & kMainNewNumbering) == 0;
    FileInfo info;
    while (DeriveVolumeName(next, nullptr, 0, old_scheme) && GetFileInfo(next, nullptr, &info)) {
      pipe_.packed.total_size += static_cast<uint64_t>(info.size);
    }
  }
  pipe_.packed.volume_size = static_cast<uint64_t>(archive.GetLength());
  // A password typed for the archive's encrypted headers also opens its entries, unasked.
  if (options.password[0] != 0) CopyBounded(password_, options.password, sizeof(password_));
  use_password_for_all_ = options.password[0] != 0;
  pipe_.packed.continues_next_volume = false;
  stop_walk_ = false;
  if (options.command[0] == 'T') {
    options.test = true;
    PrintMessage(MessageText("\n\nTesting archive %s\n"), ShownName(archive_name_).text);
  } else {
    PrintMessage(MessageText("\n\nExtracting from %s\n"), ShownName(archive_name_).text);
  }
  archive.ShowArchiveComment();
  if (!archive.IsOpened()) return;
  while (ExtractEntry(options, archive, archive.ReadNextHeader())) {
  }
}

bool Extractor::ExtractEntry(RunOptions& options, Archive& archive, int header_size) {
  if (header_size == 0) {
    if (!pipe_.packed.continues_next_volume) return false;
    // The last entry goes on in the next volume: handle the block found there.
    if (!OpenNextVolume(&archive, &pipe_.packed, false, options.command[0])) {
      Errors().RecordError(RC_WARNING);
      return false;
    }
    stop_walk_ = false;
  }
  if (archive.current_block_type == kFileHead) return ExtractFileEntry(options, archive);
  return HandleOtherBlock(options, archive);
}

bool Extractor::HandleOtherBlock(RunOptions& options, Archive& archive) {
  switch (archive.current_block_type) {
    case kAvHead:
    case kSignHead:
      stop_walk_ = true;
      break;
    case kNewSubHead:
      if (strcmp(archive.data_header.file_name, kAuthenticityBlockName) == 0) stop_walk_ = true;
      break;
    case kEndArcHead:
      if ((archive.end_header.flags & kEndNextVolume) == 0) return false;
      if (!OpenNextVolume(&archive, &pipe_.packed, false, options.command[0])) {
        Errors().RecordError(RC_WARNING);
        return false;
      }
      stop_walk_ = false;
      // Back to the first header of the new volume, so that the next read takes it in again.
      archive.Seek(archive.current_block_pos, kSeekSet);
      return true;
    default:
      break;
  }
  archive.SkipToNextBlock();
  return true;
}

void Extractor::ChoosePassword(Archive& archive, const char* entry_name) {
  const FileHeader& header = archive.file_header;
  if (password_[0] == 0) {
    PromptPassword(kPasswordOfEntry, entry_name, password_, kPasswordCapacity);
    return;
  }
  if (use_password_for_all_) return;
  // Inside a solid group every entry must use the group's password, so the question is only
  // asked where a group starts.
  bool starts_group = IsVersion20OrLater(header.unp_ver) && (header.flags & kFileSolid) == 0;
  if (archive.solid && !starts_group) return;
  PrintError(MessageText("\n%s - use current password ?"), ShownName(entry_name).text);
  int answer = AskChoice(kReuseChoices);
  if (answer == kReuseNo) {
    PromptPassword(kPasswordOfEntry, entry_name, password_, kPasswordCapacity);
  } else if (answer == kReuseAll) {
    use_password_for_all_ = true;
  }
}

void Extractor::ExtractDirectory(RunOptions& options, Archive& archive, const char* entry_name) {
  const FileHeader& header = archive.file_header;
  file_count_++;
  if (options.test) {
    PrintMessage(MessageText("\nTesting     %-56s"), ShownName(entry_name).text);
    PrintMessage(" %s", MessageText(" OK"));
    return;
  }
  bool made = CreateOneDirectory(dest_name_, nullptr, header.file_attr) == 0;
  if (!made) {
    bool existed = NameExists(dest_name_);
    if (existed && !IsDirectoryAttr(GetAttributes(dest_name_))) {
      // A file is in the way: the overwrite question decides whether it goes.
      CreateOutputFile(options, nullptr, dest_name_, nullptr, options.overwrite_mode, nullptr);
      existed = false;
    }
    CreateDirectoryPath(dest_name_);
    made = CreateOneDirectory(dest_name_, nullptr, header.file_attr) == 0;
    if (!made) {
      if (!existed) {
        PrintError(MessageText("\nCannot create directory %s"), ShownName(dest_name_).text);
        Errors().RecordError(RC_CREATE);
        return;
      }
      // A name such as "." or "A\.." reaches the extraction directory itself. It counts as
      // an existing directory, but its attributes and time are the user's, not the entry's: a
      // read-only attribute would even stop every later entry from being created in it.
      if (NamesStartingDirectory(entry_name)) return;
      SetAttributes(dest_name_, nullptr, header.file_attr);
    }
  }
  if (made) {
    PrintMessage(MessageText("\nCreating    %-56s"), ShownName(dest_name_).text);
    PrintMessage(" %s", MessageText(" OK"));
  }
  if (HasUnixPermissions(header)) ApplyUnixPermissions(dest_name_, header.stored_attr, true);
  SetTimesByName(dest_name_, options.mtime_setting != 0 ? &header.mtime : nullptr, nullptr);
}

bool Extractor::ExtractFileEntry(RunOptions& options, Archive& archive) {
  if (stop_walk_) return false;
  FileHeader& header = archive.file_header;
  const char command = options.command[0];

  char entry_name[kNameCapacity];
  CopyBounded(entry_name, header.file_name, sizeof(entry_name));
  bool selected = SelectEntry(options, header, static_cast<int>(kMatchWildSubpath), nullptr) != 0;
  StripUnsafePath(entry_name, entry_name);

  if (archive.IsVolumeLabel()) {
    // Nothing of a label is extracted; its data, if any, is passed over with its block.
    archive.SkipToNextBlock();
    return true;
  }
  if ((header.flags & kFileVersion) != 0) selected = false;

  archive.NormaliseAttributes();
  pipe_.packed.continues_next_volume = (header.flags & kFileSplitAfter) != 0;
  pipe_.packed.next_volume_missing = false;
  // Nothing of this entry has been read yet: a part passed over unread must not be judged by
  // the packed counters of the entry before it when the walk follows it into the next volume.
  pipe_.packed.packed_read = 0;
  pipe_.packed.packed_crc = kCrc32Seed;
  archive.Seek(archive.next_block_pos - static_cast<int64_t>(header.full_pack_size), kSeekSet);

  bool extract = false;
  bool test = false;
  bool skip_solid = false;
  bool encrypted = (header.flags & kFileEncrypted) != 0;
  File output;
  if (!selected) skip_solid = archive.solid;
  if (selected || skip_solid) {
    if (encrypted) {
      ChoosePassword(archive, entry_name);
      // The keys of the encrypted entries that follow derive on other cores meanwhile.
      archive.ReadAheadEntryKeys(password_);
    }
    CopyBounded(dest_name_, options.destination_folder, sizeof(dest_name_));
    size_t folder_length = strlen(dest_name_);
    CopyBounded(dest_name_ + folder_length, entry_name, sizeof(dest_name_) - folder_length);
    dest_name_w_[0] = 0;

    extract = !skip_solid && (header.flags & kFileSplitBefore) == 0;
    if (encrypted && password_[0] == 0) {
      Errors().RecordError(RC_WARNING);
      extract = false;
    }
    if (!IsKnownMethod(header)) {
      PrintError(MessageText("\nUnknown method in %s"), ShownName(entry_name).text);
      extract = false;
      Errors().RecordError(RC_WARNING);
    }

    if (archive.IsDirectory()) {
      if (extract) ExtractDirectory(options, archive, entry_name);
      // A directory has no data; should one claim some, it is passed over with its block.
      archive.SkipToNextBlock();
      return true;
    }

    if (options.test && extract) test = true;
    if (command == 'X' && extract && !options.test) {
      bool reject = false;
      const uint32_t permissions = CreationPermissions(header);
      if (!CreateOutputFile(options, &output, dest_name_, dest_name_w_, options.overwrite_mode,
                            &reject, permissions)) {
        extract = false;
        if (!reject) {
          Errors().ReportCreateFailure(dest_name_);
          Errors().RecordError(RC_CREATE);
          if (!IsValidFileName(dest_name_)) {
            PrintError("%s", MessageText("\nWARNING: Attempting to correct the invalid file name"));
            MakeValidFileName(dest_name_, true);
            CreateDirectoryPath(dest_name_);
            if (CreateOutputFile(options, &output, dest_name_, dest_name_w_,
                                 options.overwrite_mode, &reject, permissions)) {
              extract = true;
            } else {
              Errors().ReportCreateFailure(dest_name_);
            }
          }
        }
      }
    }
    if (!extract && archive.solid) {
      // Decoded unseen, so that the entries after it can be decoded.
      skip_solid = test = extract = true;
    }
    if (extract) DecodeEntry(options, archive, output, entry_name, test, skip_solid);
  }

  if (pipe_.packed.next_volume_missing || !archive.IsOpened()) return false;
  if (extract) return true;
  if (!archive.solid) {
    archive.SkipToNextBlock();
    return true;
  }
  return false;
}

void Extractor::DecodeEntry(RunOptions& options, Archive& archive, File& output,
                            const char* entry_name, bool test, bool skip_solid) {
  FileHeader& header = archive.file_header;
  const bool encrypted = (header.flags & kFileEncrypted) != 0;
  if (!skip_solid) {
    if (!test && output.IsCharacterDevice()) {
      // The name reached a device (the console, /dev/null, ...): nothing is written to it.
      PrintError(MessageText("\nERROR: Invalid file name %s"), ShownName(dest_name_).text);
      Errors().FailWrite(dest_name_);
    }
    file_count_++;
  }
  if (skip_solid) {
    PrintMessage(MessageText("\nSkipping    %-56s"), ShownName(entry_name).text);
  } else if (test) {
    PrintMessage(MessageText("\nTesting     %-56s"), ShownName(entry_name).text);
  } else {
    PrintMessage(MessageText("\nExtracting  %-56s"), ShownName(dest_name_).text);
  }
  PrintMessage("     ");

  pipe_.packed.packed_read = 0;
  pipe_.unpacked.unpacked_written = 0;
  pipe_.unpacked.unpacked_crc = kCrc32Seed;
  pipe_.packed.packed_crc = kCrc32Seed;
  pipe_.SetDecryption(encrypted ? header.unp_ver : 0, password_,
                      (header.flags & kFileSalt) != 0 ? header.salt : nullptr,
                      KeyPreservesInput(header.unp_ver));
  pipe_.packed.packed_left = header.full_pack_size;
  pipe_.SetEndpoints(&archive, &output);
  pipe_.unpacked.test_mode = test;
  pipe_.unpacked.skip_crc = skip_solid;

  // A part that began in an earlier volume cannot be decoded on its own.
  if ((header.flags & kFileSplitBefore) == 0) {
    if (header.method == kMethodStored) {
      CopyStored(pipe_, ExpectedSize(header.full_unp_size));
    } else {
      decoder_->SetExpectedSize(ExpectedSize(header.full_unp_size));
      decoder_->Decode(header.unp_ver, (header.flags & kFileSolid) != 0);
    }
  }
  if (archive.IsOpened()) archive.SkipToNextBlock();

  bool crc_failed = false;
  if (skip_solid) {
    PrintMessage("\b\b\b\b\b     ");
  } else if (~pipe_.unpacked.unpacked_crc == header.file_crc) {
    PrintMessage("%s%s ", "\b\b\b\b\b ", MessageText(" OK"));
  } else {
    if (encrypted) {
      PrintError(MessageText("\nEncrypted file:  CRC failed in %s (password incorrect ?)"),
                 ShownName(entry_name).text);
    } else {
      PrintError(MessageText("\n%-20s - CRC failed"), ShownName(entry_name).text);
    }
    crc_failed = true;
    Errors().RecordError(RC_CRC);
  }
  if (test || options.command[0] != 'X') return;
  // A damaged entry keeps its output open: destroying the new, open file removes it (and a file
  // it was to replace stays as it was).
  if (crc_failed) return;
  // Times and attributes go on the descriptor, then closing puts the file under its name.
  output.SetTimesAndAttributes(options.mtime_setting != 0 ? &header.mtime : nullptr, nullptr,
                               header.file_attr);
  // The mode of an entry from a Unix host goes on the descriptor too, before the name is given.
  if (HasUnixPermissions(header)) ApplyUnixPermissions(output, header.stored_attr);
  output.Close();
}

}  // namespace vyk
