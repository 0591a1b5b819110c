/*
 * Computes SHA-256 digests by feeding bytes to a libcrypto context that the stream owns from
 * construction to destruction. The one-shot function runs the same stream, so whole and piecewise
 * input give the same digest. A libcrypto step that reports failure throws.
 */
#include "platform/files/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace varnock::platform {
namespace {

// libcrypto fails only when it cannot allocate or its SHA-256 is missing: a broken installation,
// not an input the caller could avoid.
void Require(bool ok) {
  if (!ok) throw std::runtime_error("libcrypto cannot compute SHA-256");
}

std::string Hex(const unsigned char* digest, unsigned int length) {
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits and the terminating NUL; the zero padding keeps a byte of 10 as "0a", so no digit
    // shifts.
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

}  // namespace

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  Sha256Stream stream;
  stream.Add(bytes);
  return stream.FinishHex();
}

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  Require(context_ != nullptr);
  Require(EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) == 1);
}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256Stream::Add(std::span<const uint8_t> bytes) {
  Require(EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) == 1);
}

std::string Sha256Stream::FinishHex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // Sets `length` to 32 for SHA-256, so Hex leaves out the unused rest of the larger buffer.
  Require(EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) == 1);
  return Hex(digest.data(), length);
}

}  // namespace varnock::platform
