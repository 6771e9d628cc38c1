#pragma once
// Whether someone other than the user may change a file the user's trust
// rests on (such as the known hosts): whoever can change it, or the folders
// that lead to it, can make the program trust what they choose.
#include <string>
#include <vector>

// The existing places among `path` and the folders above it, up to and
// including `last_folder` (or up to the root when `path` is not below
// it), that others may change:
// - the file, or the folder that holds it, writable by its group or by all
//   (a sticky folder such as /tmp included: others may put a file there
//   before the user does);
// - a folder further up writable by its group or by all and not sticky
//   (where others could move the user's folder aside and put their own);
// - any of them owned by someone other than the user and root.
// Nearest first; empty when there is none.
std::vector<std::string> PlacesOpenToOthers(const std::string& path, const std::string& last_folder);
