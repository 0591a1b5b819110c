/*
 * Converts between code page 437 and UTF-8 through one table of glyphs indexed by byte. Going to
 * UTF-8 is a direct index; coming back uses a map built from the upper half of the same table, so
 * both directions agree on the bytes from 0x80 up.
 */
#include "platform/dos/cp437.h"

#include <array>
#include <unordered_map>

namespace varnock {
namespace {

// Index = byte. 0x20-0x7E are plain ASCII.
constexpr std::array<std::string_view, 256> kGlyphs = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",
    "@", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",
    "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂",
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00A0",
};

// Built on the first call and kept until the process ends, so it stays usable while other static
// objects are destroyed. The keys are views into kGlyphs, which lives as long as the program.
const std::unordered_map<std::string_view, uint8_t>& HighGlyphBytes() {
  static const auto* const table = [] {
    auto* map = new std::unordered_map<std::string_view, uint8_t>();
    // Starting at 0x80 leaves out the glyphs of the control bytes: "☺" is not found, and
    // Utf8ToCp437 refuses a text that holds it.
    for (int byte = 0x80; byte <= 0xFF; ++byte) map->emplace(kGlyphs[byte], static_cast<uint8_t>(byte));
    return map;
  }();
  return *table;
}

// The length of the UTF-8 sequence that starts with `lead`, or 0 for a byte that cannot start one.
std::size_t SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::string_view Cp437Glyph(uint8_t byte) { return kGlyphs[byte]; }

std::string Cp437ToUtf8(std::string_view text) {
  std::string utf8;
  // A lower bound: glyphs take two or three bytes, so the string may still grow.
  utf8.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      utf8.append(kGlyphs[byte]);
    }
  }
  return utf8;
}

std::optional<std::string> Utf8ToCp437(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    const std::size_t length = SequenceLength(lead);
    // This must come before the loop over the continuation bytes, which reads up to length - 1
    // bytes past the lead.
    if (length == 0 || i + length > text.size()) return std::nullopt;
    if (length == 1) {
      bytes.push_back(text[i]);
      ++i;
      continue;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    // The lookup also turns down overlong forms and other sequences that merely have the right
    // shape. For "é" the bytes C3 A9 give length 2 and byte 0x82. The comparison is byte for byte,
    // so an "e" followed by a combining accent is refused.
    const auto found = HighGlyphBytes().find(text.substr(i, length));
    if (found == HighGlyphBytes().end()) return std::nullopt;
    bytes.push_back(static_cast<char>(found->second));
    i += length;
  }
  return bytes;
}

}  // namespace varnock
