// File-system operations by name. Names are narrow DOS-style names; the wide name, where taken,
// is carried along but the narrow one is what reaches the file system.
//
// Attributes use the DOS bits of platform/file_attributes.h.
#pragma once

#include <cstdint>

#include "platform/file_attributes.h"
#include "support/file.h"
#include "support/time_record.h"
#include "support/wide.h"

namespace vyk {

struct FileInfo {
  char name[kMaxPathSize];
  int64_t size;
};

// True when the name exists (files and directories alike).
bool NameExists(const char* name);
// 0 = created (attributes then set to `attributes`); 2 = a path component is missing; 1 = other failure.
int CreateOneDirectory(const char* name, const WideChar* wide_name, uint32_t attributes);
// The DOS attribute word, or -1.
int32_t GetAttributes(const char* name);
bool SetAttributes(const char* name, const WideChar* wide_name, uint32_t attributes);
bool RemoveFile(const char* name, const WideChar* wide_name = nullptr);
// Sets modification and access times (each nullptr or not set = not given); result ignored.
void SetTimesByName(const char* name, const TimeRecord* mtime, const TimeRecord* atime);
// The calendar times to set for the given records: the modification time, or the access time
// when only that is given, and the access time, or the new modification time. False when
// neither is given.
bool ResolveFileTimes(const TimeRecord* mtime, const TimeRecord* atime, int64_t* new_mtime, int64_t* new_atime);
inline bool IsDirectoryAttr(int64_t attributes) { return attributes != -1 && (attributes & kAttrDirectory) != 0; }
// False for a name with wildcards (without touching the file system) or a missing file.
bool GetFileInfo(const char* name, const WideChar* wide_name, FileInfo* info);

}  // namespace vyk
