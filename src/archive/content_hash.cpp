// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/content_hash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <new>
#include <vector>

#include "capture/failure.h"

namespace krvl2::archive {

struct ContentHash::Context {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(digest); }
};

ContentHash::ContentHash() : context_(std::make_unique<Context>()) {
  if (!context_->digest || EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

ContentHash::~ContentHash() = default;

void ContentHash::add(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size());
  size_ += bytes.size();
}

CaptureContent ContentHash::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->digest, digest, &length);
  CaptureContent content;
  content.size = size_;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    content.sha256 += kDigits[digest[i] >> 4];
    content.sha256 += kDigits[digest[i] & 0x0F];
  }
  return content;
}

CaptureContent contentOf(const CaptureInput& input) {
  ContentHash hash;
  std::vector<std::uint8_t> block(std::size_t{1} << 20);
  std::uint64_t offset = 0;
  for (;;) {
    const long got = input.read(offset, block.data(), block.size());
    if (got < 0) throw ioFailure(errno);
    if (got == 0) break;
    hash.add({block.data(), static_cast<std::size_t>(got)});
    offset += static_cast<std::uint64_t>(got);
  }
  return hash.finish();
}

}  // namespace krvl2::archive
