// The verbose listing: the archive comment, the archive line, two lines per selected entry,
// the stream names and comments kept in data blocks, and the totals. Only ordinary messages.
#pragma once

#include <cstdint>

#include "archive/block_records.h"

namespace vyk {

class Archive;
struct RunOptions;

// Lists every archive of the options' archive-name list. Problems go to the error reporter
// through the reader; the walk stops at the first header that cannot be read.
void RunListing(RunOptions& options);

// One entry: its name line and its detail line; prints the title first if not yet shown.
void PrintEntryLines(const FileHeader& header, bool& title_shown);

// The attribute column in the host system's style (nothing for unknown hosts).
void ListAttributes(uint32_t attributes, uint8_t host_os);

// What the listing shows of the archive's current data block: a comment or a stream name.
void ListDataBlock(RunOptions& options, Archive& archive);

// Packed size in percent of the unpacked size, truncated; 0 for an empty unpacked size.
int64_t ListingRatio(uint64_t packed, uint64_t unpacked);

}  // namespace vyk
