// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/content_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "capture/failure.h"

namespace krvl2::archive {

namespace {

// Two lower-case digits per byte, high nibble first: for example, 0x3A gives "3a".
std::string hexOf(const unsigned char* digest, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace

struct ContentHash::Context {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(digest); }

  // The digest of what was added so far, leaving the hash to go on.
  std::string digestSoFar() const {
    // A copy of the context is finished, so the running hash can still take more bytes; any
    // failure is thrown as bad_alloc.
    Context copy;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy.digest || EVP_MD_CTX_copy_ex(copy.digest, digest) != 1 ||
        EVP_DigestFinal_ex(copy.digest, bytes, &length) != 1) {
      throw std::bad_alloc();
    }
    return hexOf(bytes, length);
  }
};

ContentHash::ContentHash() : context_(std::make_unique<Context>()) {
  if (!context_->digest || EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

ContentHash::~ContentHash() = default;

void ContentHash::expect(std::vector<KnownCapture> known) {
  // The stable sort keeps captures of equal size in the given order. longest_ is cleared because
  // it pointed into the list that is being replaced.
  std::erase_if(known, [](const KnownCapture& capture) { return capture.content.size == 0; });
  std::stable_sort(known.begin(), known.end(), [](const KnownCapture& a, const KnownCapture& b) {
    return a.content.size < b.content.size;
  });
  known_ = std::move(known);
  nextKnown_ = 0;
  longest_ = nullptr;
}

void ContentHash::add(std::span<const std::uint8_t> bytes) {
  // Each piece is hashed up to each expected size it reaches, and compared there. Every capture
  // from nextKnown_ on is longer than what was hashed so far, so the subtraction stays positive.
  // Example: 1000 bytes hashed so far, the next size 1500, and a piece of 800: 500 bytes are
  // hashed, a comparison is made at 1500, then 300 bytes follow.
  while (nextKnown_ < known_.size() && known_[nextKnown_].content.size - size_ <= bytes.size()) {
    const auto part = static_cast<std::size_t>(known_[nextKnown_].content.size - size_);
    EVP_DigestUpdate(context_->digest, bytes.data(), part);
    size_ += part;
    bytes = bytes.subspan(part);
    compareAtBoundary();
  }
  EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ContentHash::compareAtBoundary() {
  const std::string sha256 = context_->digestSoFar();
  // Because the list is sorted by size, each later match is a longer capture and replaces
  // longest_.
  for (; nextKnown_ < known_.size() && known_[nextKnown_].content.size == size_; ++nextKnown_) {
    if (known_[nextKnown_].content.sha256 == sha256) longest_ = &known_[nextKnown_];
  }
}

CaptureContent ContentHash::current() const { return {context_->digestSoFar(), size_}; }

CaptureContent ContentHash::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The context itself is finished here, so no more bytes can be added after.
  EVP_DigestFinal_ex(context_->digest, digest, &length);
  return {hexOf(digest, length), size_};
}

void hashContent(const CaptureInput& input, ContentHash& hash) {
  // The file is read in 1 MiB blocks at growing offsets until a read returns 0.
  std::vector<std::uint8_t> block(std::size_t{1} << 20);
  std::uint64_t offset = 0;
  for (;;) {
    const long got = input.read(offset, block.data(), block.size());
    if (got < 0) throw ioFailure(errno);
    if (got == 0) break;
    hash.add({block.data(), static_cast<std::size_t>(got)});
    offset += static_cast<std::uint64_t>(got);
  }
}

CaptureContent contentOf(const CaptureInput& input) {
  // No captures are expected, so only the digest and the size are worked out.
  ContentHash hash;
  hashContent(input, hash);
  return hash.finish();
}

}  // namespace krvl2::archive
