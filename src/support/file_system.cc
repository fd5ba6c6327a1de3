/*
 * Carries out file-system operations by narrow name through the platform layer; the wide names are
 * accepted but not used. Creating a directory also sets its attributes, and setting times by name
 * first settles which record supplies each time.
 */
#include "support/file_system.h"

#include "platform/platform.h"
#include "support/paths.h"
#include "support/strings.h"

namespace vyk {

bool NameExists(const char* name) { return PlatformExists(name); }

int CreateOneDirectory(const char* name, const WideChar* wide_name, uint32_t attributes) {
  int result = PlatformMakeDirectory(name, (attributes & kAttrReadOnly) != 0);
  // A failed creation returns here, so attributes are not applied to a directory this call did not
  // make.
  if (result != 0) return result;
  SetAttributes(name, wide_name, attributes);
  return 0;
}

int32_t GetAttributes(const char* name) { return PlatformGetAttributes(name); }

bool SetAttributes(const char* name, const WideChar* /*wide_name*/, uint32_t attributes) {
  return PlatformSetAttributes(name, attributes);
}

bool RemoveFile(const char* name, const WideChar* /*wide_name*/) { return PlatformRemove(name); }

bool ResolveFileTimes(const TimeRecord* mtime, const TimeRecord* atime, int64_t* new_mtime, int64_t* new_atime) {
  bool have_mtime = mtime != nullptr && mtime->IsSet();
  bool have_atime = atime != nullptr && atime->IsSet();
  // With only mtime set, both results take it; with only atime set, both take that. When neither
  // is set the outputs stay unwritten.
  if (!have_mtime && !have_atime) return false;
  *new_mtime = (have_mtime ? mtime : atime)->GetUnix();
  *new_atime = have_atime ? atime->GetUnix() : *new_mtime;
  return true;
}

void SetTimesByName(const char* name, const TimeRecord* mtime, const TimeRecord* atime) {
  int64_t new_mtime = 0;
  int64_t new_atime = 0;
  if (ResolveFileTimes(mtime, atime, &new_mtime, &new_atime)) PlatformSetFileTimes(name, new_mtime, new_atime);
}

bool GetFileInfo(const char* name, const WideChar* /*wide_name*/, FileInfo* info) {
  if (HasWildcards(name)) return false;
  int64_t size = 0;
  if (!PlatformFileSize(name, &size)) return false;
  // Nothing is stored in info until the size is known. A name longer than 1023 bytes is cut.
  CopyBounded(info->name, name, sizeof(info->name));
  info->size = size;
  return true;
}

}  // namespace vyk
