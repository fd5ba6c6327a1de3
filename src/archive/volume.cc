#include "archive/volume.h"

#include <cstring>

#include "archive/archive.h"
#include "archive/block_records.h"
#include "archive/disk_prompt.h"
#include "archive/packed_reader.h"
#include "archive/volume_name.h"
#include "crypto/crc32.h"
#include "support/console.h"
#include "support/error_reporter.h"
#include "support/strings.h"

namespace vyk {
namespace {

// A volume name in both forms.
struct VolumeName {
  char narrow[kVolumeNameCapacity];
  WideChar wide[kVolumeNameCapacity];

  explicit VolumeName(const Archive& archive) {
    CopyBounded(narrow, archive.FileName(), sizeof(narrow));
    WideCopyN(wide, archive.FileNameW(), kVolumeNameCapacity - 1);
    wide[kVolumeNameCapacity - 1] = 0;
  }
  bool Next(bool old_scheme) { return DeriveVolumeName(narrow, wide, kVolumeNameCapacity, old_scheme); }
};

// Opens the next volume under the name derived by the set's own scheme or, failing that, once
// under the old scheme's name; on a floppy drive asks for the disk until it is there or the user
// gives up. `next` ends as the name opened, or the name last looked for.
bool OpenUnderNextName(Archive* archive, PackedReader* reader, VolumeName* next) {
  const VolumeName current(*archive);
  const bool old_scheme = (archive->main_header.flags & kMainNewNumbering) == 0;
  const bool derived = next->Next(old_scheme);
  bool tried_old_scheme = false;
  for (;;) {
    if (derived && archive->Open(next->narrow, next->wide)) return true;
    // From now on the total size of the run is not known: the percentage runs per volume.
    if (reader != nullptr) reader->total_size = 0;
    if (!tried_old_scheme) {
      tried_old_scheme = true;
      VolumeName other = current;
      if (other.Next(true) && archive->Open(other.narrow, other.wide)) {
        *next = other;
        return true;
      }
    }
    // A name that has no successor names no disk to wait for.
    if (!derived || !IsOnFloppyDrive(next->narrow) || !PromptForDisk(next->narrow)) return false;
    next->wide[0] = 0;
  }
}

[[noreturn]] void NotAVolumeOfTheSet(const Archive& archive) {
  PrintError(MessageText("\nERROR: Bad archive %s\n"), ShownName(archive.FileName()).text);
  Errors().Terminate(RC_FATAL);
}

}  // namespace

bool OpenNextVolume(Archive* archive, PackedReader* reader, bool show_name, char command) {
  const uint32_t type_before = archive->current_block_type;
  const bool data_block = type_before == kNewSubHead;
  const FileHeader& header = data_block ? archive->data_header : archive->file_header;
  const bool split = (type_before == kFileHead || data_block) && (header.flags & kFileSplitAfter) != 0;

  // Only a part read whole through the reader can be judged; one passed over unread (an entry
  // that is not extracted) says nothing about its data.
  if (reader != nullptr && split && IsVersion20OrLater(header.unp_ver) && header.file_crc != 0xFFFFFFFFu &&
      reader->packed_read == header.full_pack_size && reader->packed_crc != ~header.file_crc) {
    // The damage shows again in the entry's own CRC verdict; no code is recorded for it here.
    PrintError(MessageText("\n%-20s : packed data CRC failed in volume %s"), ShownName(header.file_name).text,
               ShownName(archive->FileName()).text);
  }
  char entry_name[kNameCapacity];
  CopyBounded(entry_name, header.file_name, sizeof(entry_name));

  const int64_t position = archive->Tell();
  if (reader != nullptr) reader->processed_size += static_cast<uint64_t>(archive->GetLength());
  const VolumeName current(*archive);
  archive->Close();

  VolumeName next = current;
  if (!OpenUnderNextName(archive, reader, &next)) {
    PrintError(MessageText("\nCannot find volume %s"), ShownName(next.narrow).text);
    // Back where it was, so that the caller can finish the entry and the walk cleanly.
    if (archive->Open(current.narrow, current.wide)) archive->Seek(position, kSeekSet);
    return false;
  }

  archive->RequireArchive(true);
  // A plain archive is no part of a volume set.
  if (!archive->volume) NotAVolumeOfTheSet(*archive);
  if (command == 'T') {
    PrintMessage(MessageText("\n\nTesting archive %s\n"), ShownName(archive->FileName()).text);
  } else if (command == 'X') {
    PrintMessage(MessageText("\n\nExtracting from %s\n"), ShownName(archive->FileName()).text);
  }

  if (split) {
    // The first block of that type must continue this very entry; anything else is a volume of
    // some other set, whose data would be taken for the rest of the entry.
    const FileHeader& continuation = data_block ? archive->data_header : archive->file_header;
    if (archive->FindBlockOfType(type_before) == 0 || (continuation.flags & kFileSplitBefore) == 0 ||
        strcmp(continuation.file_name, entry_name) != 0) {
      NotAVolumeOfTheSet(*archive);
    }
  } else {
    archive->ReadNextHeader();
  }
  if (archive->current_block_type == kFileHead) {
    archive->NormaliseAttributes();
    archive->Seek(archive->next_block_pos - static_cast<int64_t>(archive->file_header.full_pack_size), kSeekSet);
  }
  if (show_name) {
    PrintMessage(MessageText("\n...         %-56s"), ShownName(archive->file_header.file_name).text);
    PrintMessage("     ");
  }
  if (reader != nullptr) {
    if (type_before == kEndArcHead) {
      reader->continues_next_volume = false;
    } else {
      const FileHeader& now = data_block ? archive->data_header : archive->file_header;
      reader->continues_next_volume = (now.flags & kFileSplitAfter) != 0;
      reader->packed_left = now.full_pack_size;
    }
    reader->volume_size = static_cast<uint64_t>(archive->GetLength());
    reader->packed_read = 0;
    reader->packed_crc = kCrc32Seed;
    ++reader->volumes_opened;
  }
  return true;
}

}  // namespace vyk
