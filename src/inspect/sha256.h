// SHA-256 digests, through OpenSSL's libcrypto: the one place that library is used.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace varnock::inspect {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace varnock::inspect
