/*
 * Applies DOS rules to names: splitting paths, checking 8.3 form, matching search patterns and
 * converting between DOS and host spellings. For a search, pattern and name each become a
 * blank-padded template of eight base and three extension bytes, compared place by place. Letter
 * case is folded for ASCII only. Apart from MappedDriveFolder, which reads the environment, the
 * results depend on the arguments alone.
 */
#include "platform/dos/dos_name.h"

#include <algorithm>
#include <cstdlib>

#include "platform/dos/cp437.h"

namespace varnock::platform {
namespace {

constexpr std::size_t kNameBytes = 8;
constexpr std::size_t kExtensionBytes = 3;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The dot is not accepted here, which is how IsValid83 refuses a second dot in a name. Blanks and
// wildcards fail as well.
bool Is83Byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 127) return true;
  if (IsAsciiLetter(c) || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// Fills template bytes [begin, end) from one field of a pattern, by the rules of a directory
// search.
void FillField(std::string_view field, SearchTemplate& result, std::size_t begin, std::size_t end) {
  std::size_t place = begin;
  for (char c : field) {
    // Extra characters are dropped, so a base of LONGFILENAME searches for LONGFILE.
    if (place == end) break;
    // The star takes the rest of the field and whatever follows it there is ignored: A*B becomes A
    // and seven question marks.
    if (c == '*') {
      while (place < end) result[place++] = '?';
      break;
    }
    result[place++] = UpperByte(c);
  }
}

// Whether every byte is below 128 (nearly every name is: its DOS and host spellings are alike).
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 128; });
}

}  // namespace

DosPath ParseDosName(std::string_view name) {
  DosPath path;
  // The drive is removed before the separators are looked at, so "C:X" is relative and "C:\X"
  // absolute.
  if (name.size() >= 2 && name[1] == ':' && IsAsciiLetter(name[0])) {
    path.drive = UpperByte(name[0]);
    name.remove_prefix(2);
  }
  path.absolute = !name.empty() && IsSeparator(name.front());
  path.trailing_separator = !name.empty() && IsSeparator(name.back());
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t stop = start;
    while (stop < name.size() && !IsSeparator(name[stop])) ++stop;
    // Empty stretches are skipped: "c:\A\\B" gives drive C and the components A and B. The parts
    // "." and ".." are kept like other names.
    if (stop > start) path.components.emplace_back(name.substr(start, stop - start));
    start = stop + 1;
  }
  return path;
}

std::optional<std::string_view> MappedDriveFolder(char drive) {
  const char letter = UpperByte(drive);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  // Every lookup of a name with a drive letter asks: the variable's name is made without the heap.
  char variable[] = "VARNOCK_DRIVE_?";
  // sizeof counts the closing zero, so the place two from the end is the question mark.
  variable[sizeof variable - 2] = letter;
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string_view folder = value;
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  // The view points into the environment's own storage, so it should be used or copied before the
  // variable is changed. A lone "/" keeps its slash.
  return folder;
}

bool HasWildcards(std::string_view component) {
  return std::any_of(component.begin(), component.end(),
                     [](char c) { return c == '?' || c == '*'; });
}

bool IsValid83(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > kNameBytes) return false;
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    // A dot must be followed by an extension: "README" passes and "README." does not.
    if (extension.empty() || extension.size() > kExtensionBytes) return false;
    for (char c : extension) {
      if (!Is83Byte(c)) return false;
    }
  }
  for (char c : base) {
    if (!Is83Byte(c)) return false;
  }
  return true;
}

// Wider than IsValid83: long names, blanks and several dots pass, while wildcards, separators and
// control bytes below 32 do not.
bool IsCreatableComponent(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return false;
  for (char c : component) {
    if (static_cast<unsigned char>(c) < 32) return false;
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// "*.*" becomes eleven question marks and fits every valid 8.3 name. "*" alone leaves the
// extension blank, so it finds just the names without one.
SearchTemplate MakeSearchTemplate(std::string_view pattern) {
  SearchTemplate result;
  result.fill(' ');
  const std::size_t dot = pattern.find('.');
  FillField(pattern.substr(0, dot), result, 0, kNameBytes);
  if (dot != std::string_view::npos) {
    std::string_view extension = pattern.substr(dot + 1);
    // A second dot cannot belong to an extension: the field ends there.
    extension = extension.substr(0, extension.find('.'));
    FillField(extension, result, kNameBytes, kNameBytes + kExtensionBytes);
  }
  return result;
}

std::optional<SearchTemplate> EntryTemplate(std::string_view dos_name) {
  // This check also bounds the lengths, which keeps the copies below inside their fields of the
  // template.
  if (!IsValid83(dos_name)) return std::nullopt;
  SearchTemplate result;
  result.fill(' ');
  const std::size_t dot = dos_name.find('.');
  const std::string_view base = dos_name.substr(0, dot);
  for (std::size_t i = 0; i < base.size(); ++i) result[i] = UpperByte(base[i]);
  if (dot != std::string_view::npos) {
    const std::string_view extension = dos_name.substr(dot + 1);
    for (std::size_t i = 0; i < extension.size(); ++i)
      result[kNameBytes + i] = UpperByte(extension[i]);
  }
  return result;
}

bool MatchesTemplate(const SearchTemplate& pattern, const SearchTemplate& entry) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A question mark also accepts the blank padding, so "A?.TXT" finds A.TXT; a blank in the
    // pattern accepts nothing but a blank.
    if (pattern[i] != '?' && pattern[i] != entry[i]) return false;
  }
  return true;
}

bool MatchesSearch(std::string_view pattern, std::string_view dos_name) {
  const std::optional<SearchTemplate> entry = EntryTemplate(dos_name);
  // A name that is not valid 8.3 has no template and is not found by any pattern, "*.*" included.
  return entry.has_value() && MatchesTemplate(MakeSearchTemplate(pattern), *entry);
}

std::string DosToHostName(std::string_view component) {
  if (IsAscii(component)) return std::string(component);
  std::string host;
  host.reserve(component.size());
  for (char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 127) {
      host += Cp437Glyph(byte);
    } else {
      host += c;
    }
  }
  return host;
}

std::string HostToDosName(std::string_view host_name) {
  if (IsAscii(host_name)) return std::string(host_name);
  std::optional<std::string> dos = Utf8ToCp437(host_name);
  // A name with no code page 437 form comes back unchanged, so the result may still hold host
  // bytes.
  return dos.has_value() ? *dos : std::string(host_name);
}

// Gives the bytes themselves as a host name when HostToDosName would leave them unchanged. The
// single byte 0x82 is not valid UTF-8 and qualifies; the bytes C3 A9 read as "é", turn into 0x82
// and do not.
std::optional<std::string> RawHostName(std::string_view component) {
  if (IsAscii(component) || HostToDosName(component) != component) return std::nullopt;
  return std::string(component);
}

bool IsRawHostName(std::string_view host_name) {
  // "é" survives the trip through 0x82 and back, so it is not raw. A host name holding the lone
  // byte 0x82 comes back as "é" and is.
  return DosToHostName(HostToDosName(host_name)) != host_name;
}

std::string FoldAscii(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return folded;
}

// Bytes above 127 stay as they are, so 0x82 (é) and 0x90 (É) remain different in a search.
char UpperByte(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperByte(c);
  return upper;
}

}  // namespace varnock::platform
