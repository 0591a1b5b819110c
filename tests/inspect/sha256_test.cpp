#include "inspect/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace varnock::inspect {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The test vectors of FIPS 180-2, and a text longer than one 64-byte block.
TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string digest;
  };
  const std::vector<Case> cases = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::vector<uint8_t>(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sha256Hex(c.bytes), c.digest) << c.bytes.size() << " bytes";

  // The same digests given in pieces of awkward sizes, none at all included.
  for (const Case& c : cases) {
    Sha256Stream stream;
    std::span<const uint8_t> rest(c.bytes);
    for (std::size_t piece = 0; !rest.empty(); piece = piece * 3 + 1) {
      const std::size_t take = std::min(piece, rest.size());
      stream.Add(rest.first(take));
      rest = rest.subspan(take);
    }
    EXPECT_EQ(stream.FinishHex(), c.digest) << c.bytes.size() << " bytes in pieces";
  }
}

}  // namespace
}  // namespace varnock::inspect
