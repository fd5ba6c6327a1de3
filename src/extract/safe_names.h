// Turning archived names into safe destination names, and judging names that could not be
// created.
//
// Both backslash and slash count as separators here; the archive reader has already turned
// every slash of a stored name into a backslash.
#pragma once

namespace vyk {

// Drops drive letters, network server and share prefixes, leading separators and "." runs,
// everything up to the last "\..\" sequence, and a name that is exactly "..". What survives is a
// relative path without a drive and without a ".." component that is followed by a separator.
// Returns the first character kept; with `destination` (1024 bytes, may be `name` itself) the
// kept part is also copied there, cut to 1023 bytes.
const char* StripUnsafePath(const char* name, char* destination);

// True when the name, read component by component ("." stays, ".." steps back), leads back to
// the directory it is relative to, as "." and "A\.." do. StripUnsafePath keeps such names (no
// kept ".." is followed by a separator, so they never climb higher); the extraction then must
// not treat that directory, which is the extraction directory itself, as the entry's own.
bool NamesStartingDirectory(const char* name);

// False when the name is empty, holds a colon from its third character on, a byte that is below
// 32 as a signed 8-bit value (1..31 and 128..255), a space directly before a separator, or one of
// the characters ? * < > | ".
bool IsValidFileName(const char* name);

// Replaces, in place, what IsValidFileName objects to by underscores. Without `extended` only
// ? and * of the refused characters are replaced (control and high bytes are kept). An equals
// sign is always replaced.
void MakeValidFileName(char* name, bool extended);

}  // namespace vyk
