#pragma once
// Which side opens a transfer's data connection: the server, to a port the
// client announced (active), or the client, to a port the server announced
// (passive). Tables and test parameters name it, where a bare bool would
// leave the reader to guess what `true` stands for.
#include <string>

enum class DataMode { Active, Passive };

inline constexpr DataMode kBothDataModes[] = {DataMode::Active, DataMode::Passive};

inline bool IsPassive(DataMode mode) { return mode == DataMode::Passive; }

// "active" or "passive", as traces and test names show it.
inline std::string DataModeName(DataMode mode) { return IsPassive(mode) ? "passive" : "active"; }
