/*
 * Feeds data piece by piece into an OpenSSL digest and gives the result as hexadecimal text.
 */
#include "app/file_digest.h"

#include <openssl/evp.h>

void Digest::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Digest::Digest(const std::string& name) : context_(EVP_MD_CTX_new()) {
  const EVP_MD* md = EVP_get_digestbyname(name.c_str());
  failed_ = md == nullptr || !context_ || EVP_DigestInit_ex(context_.get(), md, nullptr) != 1;
}

Digest::~Digest() = default;

void Digest::Add(const void* data, size_t size) {
  if (failed_ || !context_ || size == 0) return;
  failed_ = EVP_DigestUpdate(context_.get(), data, size) != 1;
}

std::string Digest::Hex() {
  // A digest already ended has no context left, so a second call returns the kept text; a failed
  // one returns it still empty.
  if (failed_ || !context_) return hex_;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ended = EVP_DigestFinal_ex(context_.get(), digest, &length) == 1;
  context_.reset();
  if (!ended) return hex_;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3f adds "3f".
    hex_ += kHex[digest[i] >> 4];
    hex_ += kHex[digest[i] & 0xf];
  }
  return hex_;
}
