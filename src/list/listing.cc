#include "list/listing.h"

#include <cstring>

#include "archive/archive.h"
#include "archive/name_filter.h"
#include "platform/file_attributes.h"
#include "support/comment_safety.h"
#include "support/console.h"
#include "support/paths.h"
#include "support/run_options.h"
#include "support/utf8.h"
#include "support/wide.h"

namespace vyk {

namespace {

constexpr int kRuleWidth = 79;
// A stream name is shown only when it fits a name buffer.
constexpr size_t kMaxStreamNameUnits = 1024;

void PrintRule() {
  char rule[kRuleWidth + 1];
  memset(rule, '-', kRuleWidth);
  rule[kRuleWidth] = 0;
  PrintMessage("%s", rule);
}

bool IsUnknownSize(const FileHeader& header) {
  return header.high_unp_size == kUnknownSizeHigh && header.unp_size == 0;
}

// Entries from Unix-like hosts carry the file's mode: its type and permission bits.
constexpr uint32_t kModeTypeMask = 0xF000;
constexpr uint32_t kModeDirectory = 0x4000;
constexpr uint32_t kModeSymlink = 0xA000;
constexpr uint32_t kModeSetUid = 0x800;
constexpr uint32_t kModeSetGid = 0x400;
constexpr uint32_t kModeOwnerRead = 0x100;
constexpr uint32_t kModeOwnerWrite = 0x80;
constexpr uint32_t kModeOwnerExecute = 0x40;
constexpr uint32_t kModeGroupRead = 0x20;
constexpr uint32_t kModeGroupWrite = 0x10;
constexpr uint32_t kModeGroupExecute = 0x08;
constexpr uint32_t kModeOthersRead = 0x04;
constexpr uint32_t kModeOthersWrite = 0x02;
constexpr uint32_t kModeOthersExecute = 0x01;

// Execute position of the Unix permission string: x, s (with the set-id bit), S (set-id alone).
char ExecuteLetter(uint32_t attributes, uint32_t execute_bit, uint32_t set_id_bit) {
  const bool execute = (attributes & execute_bit) != 0;
  const bool set_id = (attributes & set_id_bit) != 0;
  if (execute) return set_id ? 's' : 'x';
  return set_id ? 'S' : '-';
}

// One entry's text is put together here and printed at once: a listing of many small entries
// is otherwise mostly formatting calls and console writes. The pieces give exactly what the
// printf forms in the comments give.
class EntryText {
 public:
  void Char(char c) { text_[length_++] = c; }
  void Chars(char c, int count) {
    for (int i = 0; i < count; ++i) Char(c);
  }
  void Text(const char* text) {
    const size_t n = strnlen(text, kCapacity - kReserve - length_);
    memcpy(text_ + length_, text, n);
    length_ += n;
  }
  // "%*s": right-aligned in width, never cut.
  void RightAligned(const char* text, int width) {
    const int n = static_cast<int>(strlen(text));
    if (n < width) Chars(' ', width - n);
    Text(text);
  }
  // "%*d".
  void Int(int64_t value, int width) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[n++] = '-';
    if (n < width) Chars(' ', width - n);
    while (n > 0) Char(digits[--n]);
  }
  // "%02u" for values below 100.
  void TwoDigits(unsigned value) {
    Char(static_cast<char>('0' + value / 10));
    Char(static_cast<char>('0' + value % 10));
  }
  // "%8.8X".
  void Hex8(uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) Char(kDigits[(value >> shift) & 0xF]);
  }
  void Print() { PrintText(text_, length_); }

 private:
  // Room for a shown name (less than kShownNameSize bytes) and everything around it.
  static constexpr size_t kCapacity = kShownNameSize + 512;
  // What may follow the longest name: the rest of the entry's lines.
  static constexpr size_t kReserve = 256;
  char text_[kCapacity];
  size_t length_ = 0;
};

// The attribute column: " %c%c%c%c%c%c%c  " for DOS-like hosts, the permission string for
// Unix-like ones, nothing for the others.
void AddAttributes(EntryText& out, uint32_t attributes, uint8_t host_os) {
  switch (host_os) {
    case kHostDos:
    case kHostOs2:
    case kHostWin32:
    case kHostMacOs:
      out.Char(' ');
      out.Char((attributes & kAttrVolumeLabel) ? 'V' : '.');
      out.Char((attributes & kAttrDirectory) ? 'D' : '.');
      out.Char((attributes & kAttrReadOnly) ? 'R' : '.');
      out.Char((attributes & kAttrHidden) ? 'H' : '.');
      out.Char((attributes & kAttrSystem) ? 'S' : '.');
      out.Char((attributes & kAttrArchive) ? 'A' : '.');
      out.Char((attributes & kAttrCompressed) ? 'C' : '.');
      out.Chars(' ', 2);
      break;
    case kHostUnix:
    case kHostBeOs: {
      const uint32_t type = attributes & kModeTypeMask;
      out.Char(type == kModeDirectory ? 'd' : (type == kModeSymlink ? 'l' : '-'));
      out.Char((attributes & kModeOwnerRead) ? 'r' : '-');
      out.Char((attributes & kModeOwnerWrite) ? 'w' : '-');
      out.Char(ExecuteLetter(attributes, kModeOwnerExecute, kModeSetUid));
      out.Char((attributes & kModeGroupRead) ? 'r' : '-');
      out.Char((attributes & kModeGroupWrite) ? 'w' : '-');
      out.Char(ExecuteLetter(attributes, kModeGroupExecute, kModeSetGid));
      out.Char((attributes & kModeOthersRead) ? 'r' : '-');
      out.Char((attributes & kModeOthersWrite) ? 'w' : '-');
      out.Char((attributes & kModeOthersExecute) ? 'x' : '-');
      break;
    }
    default:
      break;
  }
}

// A stream name is archive text on the console: shown in UTF-8 (its characters as they are, as
// names are), and only when a terminal would not act on it, by the rule comments follow.
void ListStreamName(const DataHeader& header) {
  const size_t units = header.sub_data.Size() / 2;
  if (units >= kMaxStreamNameUnits) return;
  WideChar wide[kMaxStreamNameUnits];
  BytesLEToWide(header.sub_data.data(), wide, units);
  wide[units] = 0;
  char name[kMaxStreamNameUnits * 3 + 1];
  const int length = WideToUtf8(wide, name, sizeof(name));
  if (length < 0 || !IsSafeCommentText(name, static_cast<size_t>(length))) return;
  PrintMessage("\n %s", name);
}

}  // namespace

int64_t ListingRatio(uint64_t packed, uint64_t unpacked) {
  if (unpacked == 0) return 0;
  // Signed 64-bit arithmetic as the totals use it; the product wraps instead of overflowing for
  // sizes no real archive has.
  const int64_t scaled = static_cast<int64_t>(packed * 100u);
  const int64_t divisor = static_cast<int64_t>(unpacked);
  if (divisor == -1) return -scaled == INT64_MIN ? 0 : -scaled;
  return scaled / divisor;
}

void ListAttributes(uint32_t attributes, uint8_t host_os) {
  EntryText out;
  AddAttributes(out, attributes, host_os);
  out.Print();
}

void PrintEntryLines(const FileHeader& header, bool& title_shown) {
  if (!title_shown) {
    PrintMessage("%s", MessageText("\nPathname/Comment\n            "));
    PrintMessage("%s", MessageText("      Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n"));
    PrintRule();
    title_shown = true;
  }
  EntryText out;
  // "\n%c", then "%s\n%12s " with the name and an empty text.
  out.Char('\n');
  out.Char((header.flags & kFileEncrypted) != 0 ? '*' : ' ');
  out.Text(ShownName(header.file_name).text);
  out.Char('\n');
  out.Chars(' ', 13);

  // " %8s %8s ".
  char unpacked[32];
  char packed[32];
  if (IsUnknownSize(header)) {
    strcpy(unpacked, "?");
  } else {
    FormatUInt64(header.full_unp_size, unpacked);
  }
  FormatUInt64(header.full_pack_size, packed);
  out.Char(' ');
  out.RightAligned(unpacked, 8);
  out.Char(' ');
  out.RightAligned(packed, 8);
  out.Char(' ');

  const bool before = (header.flags & kFileSplitBefore) != 0;
  const bool after = (header.flags & kFileSplitAfter) != 0;
  if (before && after) {
    out.Text(" <->");
  } else if (before) {
    out.Text(" <--");
  } else if (after) {
    out.Text(" -->");
  } else {
    // "%3d%%" of the ratio as an int.
    out.Int(static_cast<int>(ListingRatio(header.full_pack_size, header.full_unp_size)), 3);
    out.Char('%');
  }

  // " %s " with the short time form.
  const TimeRecord& t = header.mtime;
  out.Char(' ');
  if (t.day >= 0 && t.day < 100 && t.month >= 0 && t.month < 100 && t.hour >= 0 && t.hour < 100 &&
      t.minute >= 0 && t.minute < 100 && t.year >= 0) {
    out.TwoDigits(static_cast<unsigned>(t.day));
    out.Char('-');
    out.TwoDigits(static_cast<unsigned>(t.month));
    out.Char('-');
    out.TwoDigits(static_cast<unsigned>(t.year % 100));
    out.Char(' ');
    out.TwoDigits(static_cast<unsigned>(t.hour));
    out.Char(':');
    out.TwoDigits(static_cast<unsigned>(t.minute));
  } else {
    char date[64];
    t.Format(date, sizeof(date));
    out.Text(date);
  }
  out.Char(' ');
  AddAttributes(out, header.file_attr, header.host_os);
  // " %8.8X", " m%d".
  out.Char(' ');
  out.Hex8(header.file_crc);
  out.Text(" m");
  out.Int(header.method - '0', 0);
  const uint32_t dictionary = header.flags & kFileDictionaryMask;
  out.Char(dictionary <= 0xC0 ? static_cast<char>('a' + (dictionary >> 5)) : ' ');
  // " %d.%d".
  out.Char(' ');
  out.Int(header.unp_ver / 10, 0);
  out.Char('.');
  out.Int(header.unp_ver % 10, 0);
  out.Print();
}

void ListDataBlock(RunOptions& options, Archive& archive) {
  (void)options;
  const DataHeader& header = archive.data_header;
  if ((header.flags & kFileSplitBefore) != 0) return;
  if (strcmp(header.file_name, kCommentBlockName) == 0) {
    GrowArray<uint8_t> text;
    const int length = archive.LoadCommentText(text);
    if (length > 0) {
      PrintMessage("%s", MessageText("\nComment: "));
      PrintComment(reinterpret_cast<const char*>(text.data()), length);
    }
  } else if (strcmp(header.file_name, kStreamBlockName) == 0) {
    ListStreamName(header);
  }
}

void RunListing(RunOptions& options) {
  TextList& names = *options.archive_names;
  names.ResetCursor();
  const char* name = nullptr;
  const WideChar* wide_name = nullptr;
  while (names.NextEntry(&name, &wide_name)) {
    Archive archive(&options);
    if (!archive.OpenOrReport(name, wide_name)) continue;

    bool selected = true;
    uint64_t unpacked_total = 0;
    uint64_t packed_total = 0;
    uint32_t file_count = 0;

    if (!archive.LocateArchive(true)) {
      if (names.Count() <= 1) PrintMessage(MessageText("\n%s is not VYK archive"), ShownName(archive.FileName()).text);
      continue;
    }
    if (!archive.IsOpened()) continue;
    bool title_shown = false;

    archive.ShowArchiveComment();
    if (!archive.IsOpened()) continue;

    PrintMessage("\n");
    if (archive.solid) PrintMessage("Solid ");
    if (archive.start_offset != 0) PrintMessage("SFX ");
    if (archive.volume) {
      PrintMessage("%s", archive.solid ? MessageText("volume") : MessageText("Volume"));
    } else {
      PrintMessage("%s", archive.solid ? MessageText("archive") : MessageText("Archive"));
    }
    PrintMessage(" %s\n", ShownName(archive.FileName()).text);

    while (archive.ReadNextHeader() > 0 && archive.current_block_type != kEndArcHead) {
      if (archive.current_block_type == kFileHead) {
        const FileHeader& header = archive.file_header;
        selected = SelectEntry(options, header, kMatchWildSubpath, nullptr) != 0;
        if (selected) {
          PrintEntryLines(header, title_shown);
          packed_total += header.full_pack_size;
          if ((header.flags & kFileSplitBefore) == 0) {
            unpacked_total += header.full_unp_size;
            file_count++;
          }
        }
      } else if (archive.current_block_type == kNewSubHead && selected) {
        ListDataBlock(options, archive);
      }
      archive.SkipToNextBlock();
    }

    if (title_shown) {
      PrintMessage("\n");
      PrintRule();
      char unpacked[32];
      char packed[32];
      FormatUInt64(unpacked_total, unpacked);
      FormatUInt64(packed_total, packed);
      PrintMessage("\n%5lu %16s %8s %3d%%", static_cast<unsigned long>(file_count), unpacked, packed,
                   static_cast<int>(ListingRatio(packed_total, unpacked_total)));
      PrintMessage("\n");
    } else {
      PrintMessage("%s", MessageText("  0 files\n"));
    }
  }
}

}  // namespace vyk
