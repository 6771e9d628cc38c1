#pragma once
// A digest computed piece by piece, to compare a local file with the hash a
// server reports of its copy.
#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

class Digest {
 public:
  // `name`: the OpenSSL digest name ("SHA256", "MD5", ...). An unknown name
  // gives a digest that never has a result.
  explicit Digest(const std::string& name);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Add(const void* data, size_t size);
  // Lower-case hexadecimal digest of everything added; ends the digest, so a
  // second call returns the same text. Empty when the digest failed.
  std::string Hex();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
  bool failed_ = false;
  std::string hex_;  // once ended
};
