#pragma once
// The details of the message that ends an upload at a server directory it
// could not change to: which directory, what the server answered, and which
// files of the run therefore did not go. The message itself stays short;
// these lines are what the user needs to fix the list or the server.
#include <QString>
#include <cstddef>
#include <string>
#include <vector>

#include "model/config_data.h"

// The local names of the marked entries of `list` from `first` on: the run
// stops at `first`, so none of them was sent.
std::vector<std::string> MarkedFilesFrom(const CONFIG_LIST& list, size_t first);

// One line each for the directory and the server's reply, then the files
// not sent, one a line.
QString DirectoryFailureDetails(const std::string& dir, const std::string& reply,
                                const std::vector<std::string>& unsent);
