#pragma once
// Whole-file copies that leave no half-written target behind.
#include <string>

// Copies the bytes of the regular file `source` over `target`, which readers
// see either as it was or as the complete copy (see FileReplacer). The copy
// gets the source's permission bits, so a private file stays private. False,
// with the target as it was, when the source cannot be opened and read (it is
// missing, unreadable, locked against readers or not a regular file) or the
// target cannot be replaced.
bool CopyFileOver(const std::string& source, const std::string& target);
