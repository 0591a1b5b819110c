// Inside the platform: the storage behind a record-array handle, for the file transfers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace varnock::platform {

struct ArrayStorage {
  struct FreeBytes {
    void operator()(uint8_t* memory) const { std::free(memory); }
  };

  uint16_t element_length = 0;
  int32_t element_count = 0;
  // element_count x element_length bytes, from calloc: a refusal is a result of the creation, not
  // the end of the process that a failed operator new is (kit.h, KitGuardMemory).
  std::unique_ptr<uint8_t[], FreeBytes> bytes;
  std::size_t byte_count = 0;

  // A search index: for one key range, a hash of every element's key bytes (letters folded when
  // `folded`), and the elements chained by bucket of that hash, so that a search visits only the
  // elements of its key's bucket and compares the bytes only of those whose hash is the key's.
  // Built by the first search over the range, kept right by every store, dropped when the elements
  // change wholesale (erase, loading from a file).
  struct KeyIndex {
    std::size_t start = 0;
    std::size_t length = 0;
    bool folded = false;
    std::vector<uint64_t> hashes;         // by element
    std::vector<int32_t> bucket_first;    // by bucket (a power of two of them); -1 for none
    std::vector<int32_t> next, previous;  // by element: its neighbours in its bucket's chain
  };
  std::vector<KeyIndex> key_indexes;

  void ForgetKeyIndexes() { key_indexes.clear(); }

  uint8_t* Element(int32_t element) {
    return bytes.get() + static_cast<std::size_t>(element) * element_length;
  }
};

// The array behind the handle, or nullptr for a handle that names no array.
ArrayStorage* FindArray(int16_t handle);

}  // namespace varnock::platform
