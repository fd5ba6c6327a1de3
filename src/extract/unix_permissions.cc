/*
 * Turns stored attributes into permission bits; creating a Unix entry's file and later setting its
 * mode both go through ExtractedPermissions, so they follow one rule.
 */
#include "extract/unix_permissions.h"

#include "archive/block_records.h"
#include "platform/file_attributes.h"
#include "platform/platform.h"
#include "support/file.h"

namespace vyk {

namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeRegular = 0100000;
constexpr uint32_t kTypeDirectory = 0040000;
constexpr uint32_t kPermissionBits = 0777;
constexpr uint32_t kOwnerAll = 0700;
constexpr uint32_t kExecuteBits = 0111;

}  // namespace

bool HasUnixPermissions(const FileHeader& header) { return header.host_os == kHostUnix; }

uint32_t ExtractedPermissions(uint32_t stored_mode, uint32_t umask, bool directory) {
  uint32_t mode = stored_mode & kPermissionBits & ~umask;
  // With umask 022, a stored 0555 directory gets 0755.
  if (directory) return mode | kOwnerAll;
  const uint32_t type = stored_mode & kTypeMask;
  // A link stored as 0120777 under umask 022 drops from 0755 to 0644.
  if (type != 0 && type != kTypeRegular && type != kTypeDirectory) mode &= ~kExecuteBits;
  return mode;
}

uint32_t CreationPermissions(const FileHeader& header) {
  constexpr uint32_t kOwnerWrite = 0200;
  if (HasUnixPermissions(header)) {
    // A stored 0100444 starts as 0644; ApplyUnixPermissions computes the mode without this added
    // bit, giving 0444.
    return ExtractedPermissions(header.stored_attr, PlatformUmask(), false) | kOwnerWrite;
  }
  return (header.file_attr & kAttrReadOnly) != 0 ? 0444 : 0666;
}

void ApplyUnixPermissions(const char* name, uint32_t stored_mode, bool directory) {
  PlatformSetPermissions(name, ExtractedPermissions(stored_mode, PlatformUmask(), directory));
}

void ApplyUnixPermissions(File& file, uint32_t stored_mode) {
  file.SetMode(ExtractedPermissions(stored_mode, PlatformUmask(), false));
}

}  // namespace vyk
