// Inside the platform: SHA-256 digests through OpenSSL's libcrypto, the one place that library is
// used.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varnock::platform {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

// The same digest over bytes given a piece at a time (a file read in pieces, in flat memory).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Add(std::span<const uint8_t> bytes);
  // The digest of every byte added, as Sha256Hex gives it; the stream is done afterwards.
  std::string FinishHex();

 private:
  void* context_;  // libcrypto's EVP_MD_CTX, kept out of this header
};

}  // namespace varnock::platform
