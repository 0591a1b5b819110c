/*
 * Reads and writes length-prefixed fields, clamping each length to the field's room so that
 * neither direction passes its end.
 */
#include "update/counted_string.h"

#include <algorithm>
#include <cstring>

namespace varnock {

std::string_view CountedFieldText(std::span<const uint8_t> field) {
  if (field.empty()) return {};
  // A 13-byte field whose length byte says 200 gives 12 characters.
  const std::size_t length = std::min<std::size_t>(field[0], field.size() - 1);
  return std::string_view(reinterpret_cast<const char*>(field.data() + 1), length);
}

std::string ReadCountedField(std::span<const uint8_t> field) {
  return std::string(CountedFieldText(field));
}

std::string CountedForm(std::string_view text) {
  const std::size_t length = std::min<std::size_t>(text.size(), 255);
  std::string counted(1, static_cast<char>(length));
  counted.append(text.substr(0, length));
  return counted;
}

void StoreCountedField(std::span<uint8_t> field, std::string_view text) {
  if (field.empty()) return;
  // CountedForm copies the text before the field is written, so `text` may be a view into this
  // same field.
  const std::string counted = CountedForm(text);
  const std::size_t length = std::min<std::size_t>(counted.size() - 1, field.size() - 1);
  field[0] = static_cast<uint8_t>(length);
  std::memcpy(field.data() + 1, counted.data() + 1, length);
  // Overwrites what a longer earlier text left behind.
  std::fill(field.begin() + 1 + static_cast<std::ptrdiff_t>(length), field.end(), uint8_t{' '});
}

}  // namespace varnock
