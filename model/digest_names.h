#pragma once
// The digests a stored file can be checked with: as servers and result
// lines name them ("SHA-256"), and as OpenSSL does ("SHA256").
#include <string>

struct HashAlgorithm {
  const char* label;
  const char* digest;
};
inline constexpr HashAlgorithm kHashAlgorithms[] = {
    {"SHA-256", "SHA256"}, {"SHA-512", "SHA512"}, {"SHA-1", "SHA1"}, {"MD5", "MD5"}};

// "SHA-256" for "SHA256"; an unknown name as it is.
inline std::string DigestLabel(const std::string& digest) {
  for (const HashAlgorithm& algorithm : kHashAlgorithms)
    if (digest == algorithm.digest) return algorithm.label;
  return digest;
}
