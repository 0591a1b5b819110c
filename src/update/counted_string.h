// Counted strings: a text in a fixed-width field of W bytes, a length byte followed by at most W - 1
// characters (code page 437 bytes), blanks after them in fields this program writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace varnock {

// The text of a counted field: the bytes after the length byte, as many as it says but never more
// than the field holds after it. A length byte of 0 gives the empty text.
std::string ReadCountedField(std::span<const uint8_t> field);
// The same text in place: valid while the field's bytes are.
std::string_view CountedFieldText(std::span<const uint8_t> field);

// The counted form of a text: its length as one byte followed by its characters; a text of more than
// 255 characters gives 255 and its first 255 characters.
std::string CountedForm(std::string_view text);

// Stores a text into a counted field of field.size() bytes: n = the smaller of the text's length,
// W - 1 and 255; byte 0 is n, bytes 1 to n the first n characters, the rest blanks.
void StoreCountedField(std::span<uint8_t> field, std::string_view text);

}  // namespace varnock
