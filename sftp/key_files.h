#pragma once
// The user's SSH key files, as OpenSSH's client looks for them.
#include <string>

// True when the key needs a passphrase: a PEM key with an encryption header
// or an OpenSSH key whose cipher is not "none". False for a file that cannot
// be read or told apart; libssh2 then says what is wrong with it.
bool KeyFileIsEncrypted(const std::string& path);
