#pragma once
// The sizes of a server directory's files, read from the reply to
// "STAT <directory>": most servers answer it with a long listing over the
// control connection, so one round trip tells the sizes of a whole directory
// (no data connection, unlike LIST or MLSD). Only what is certain is taken:
// regular files with a numeric size; anything else is left to SIZE.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// File name -> size, from the reply's lines (with or without their codes).
// False when the reply holds no listing line at all.
bool ParseStatusListing(const std::vector<std::string>& lines, std::map<std::string, int64_t>& sizes);
