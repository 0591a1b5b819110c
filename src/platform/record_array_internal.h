// Inside the platform: the storage behind a record-array handle, for the file transfers.
#pragma once

#include <cstdint>
#include <vector>

namespace varnock::platform {

struct ArrayStorage {
  uint16_t element_length = 0;
  int32_t element_count = 0;
  std::vector<uint8_t> bytes;  // element_count x element_length

  uint8_t* Element(int32_t element) {
    return bytes.data() + static_cast<std::size_t>(element) * element_length;
  }
};

// The array behind the handle, or nullptr for a handle that names no array.
ArrayStorage* FindArray(int16_t handle);

}  // namespace varnock::platform
