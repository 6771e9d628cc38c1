#pragma once
// The digest of a local file, to compare with the hash a server reports of
// its copy.
#include <string>

// Lower-case hexadecimal digest of the file at `path` with the OpenSSL digest
// `digest_name` ("SHA256", "MD5", ...); empty when the file cannot be read
// or the digest is unknown.
std::string FileDigestHex(const std::string& path, const std::string& digest_name);
