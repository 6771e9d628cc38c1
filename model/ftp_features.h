#pragma once
// What a server's FEAT reply says about the extras a batch run can use:
// restarting a store (REST STREAM) and a hash of a stored file to check an
// upload against.
#include <string>
#include <vector>

struct ServerFeatures {
  bool rest_stream = false;
  // The command that asks for a file's hash ("XSHA256", "HASH", "XSHA1",
  // "XMD5"; empty: none we can check) and its digest's OpenSSL name.
  std::string hash_command;
  std::string digest;
};

// `lines`: the reply's lines as received, "211-..." first.
ServerFeatures ParseFeatures(const std::vector<std::string>& lines);

// The hexadecimal digest in a hash command's reply ("213 SHA-256 0-99 ab12...
// name", "250 ab12..."), lower case; empty when there is none.
std::string DigestInReply(const std::string& reply);
