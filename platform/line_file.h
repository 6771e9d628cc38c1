#pragma once
// Small text files of the user's own (the lists of trusted certificates and
// host keys) read whole and replaced whole, line by line. The results are
// errno values, so each caller words its own message.
#include <string>
#include <vector>

// The file's lines without their line ends; none when there is no file.
// 0, or why a file that is there cannot be read: anything but a regular
// file is refused with EINVAL, without waiting on it (a FIFO).
int ReadLineFile(const std::string& path, std::vector<std::string>& lines);

// Replaces the file by `lines`, each ended by a line end, with mode 0600;
// readers see the old or the whole new file, never a part. 0, or why it
// failed (the old file then stays as it was).
int ReplaceLineFile(const std::string& path, const std::vector<std::string>& lines);
