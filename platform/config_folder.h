#pragma once
// Where the files of the user's own settings live, and the one way their
// folders are made, for every part of the program that keeps such a file.
#include <string>

// The user's home folder: $HOME, or the password database's entry when HOME
// is unset or empty. Empty when neither tells.
std::string HomeFolder();

// $XDG_CONFIG_HOME/selvaron; when that variable is unset, empty or not an
// absolute path, $HOME/.config/selvaron (see HomeFolder). Empty when no home
// folder can be found. Every file of the user's own settings lies here.
std::string SelvaronConfigFolder();

// Creates the folders of `path` that are missing, each with mode 0700.
// 0, or why `failed_folder` could not be made.
int MakeFoldersOf(const std::string& path, std::string& failed_folder);
