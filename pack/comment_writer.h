// Comment and other data blocks as the writer makes them.
//
// An archive comment is a "CMT" data block in front of the first entry; a comment that belongs
// to an entry is a "CMT" block right behind that entry. Comments are packed with a compressor
// of their own, so the stream of a solid archive's entries is not disturbed by them, and are
// stored instead when packing does not make them smaller.
//
// The archive writer's CommentBlock, WideCommentBlock and StreamBlock make the plain blocks;
// every field override of EntryBlock (data checksum, method, version, packed bytes, password)
// applies to data blocks too, so tests make damaged and encrypted ones from them.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "pack/archive_pack.h"
#include "pack/archive_writer.h"

namespace vyk {

// A comment block holding `text` (8-bit bytes as given) packed at `level` (1..5) when that is
// smaller than the text, else stored; level 0 always stores. unp_ver: 29 or 36.
EntryBlock PackedCommentBlock(std::string_view text, int level, uint8_t unp_ver = 29);

// The block with its data (packed_data when set, else data) encrypted as an entry's would be:
// padded to whole cipher blocks, keyed from password and salt as the reader keys it.
EntryBlock EncryptedDataBlock(EntryBlock block, const std::string& password,
                              const std::array<uint8_t, 8>& salt);

// The archive comment of vykpack's -z: packed as above with the options' level and version.
// With encrypted headers its data is encrypted with the archive's password as well, so that the
// comment is no more readable than the names; with encrypted file data alone it stays plain,
// because it is shown before any password is asked for.
EntryBlock ArchiveCommentBlock(std::string_view text, const PackOptions& options);

// The comment text of -z: the file at `source`, or standard input for "-". False with *error.
bool ReadCommentSource(const std::string& source, std::string* text, std::string* error);

}  // namespace vyk
