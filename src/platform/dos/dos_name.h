// The dos room: DOS rules as pure functions (names and wildcards, packed dates, the errno mapping
// and the DosError codes, share-mode rules, code page 437). It uses nothing but the standard
// library: no host, no file, no screen. This header: the DOS rules for names.
//
// A DOS name is a text of code page 437 bytes. The rules here know nothing of the host's folders:
// they parse a name, map a drive letter, judge 8.3 names and names DOS could create, build the
// 11-byte template of a directory search and match names against it, and translate one component
// between code page 437 and the host's UTF-8.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::platform {

// A DOS name taken apart. `\` and `/` both separate components; repeated separators count as one.
struct DosPath {
  char drive = 0;                       // 'A' to 'Z' after "X:", upper-cased; 0 without a drive
  bool absolute = false;                // a separator follows the drive (or starts the name)
  std::vector<std::string> components;  // never empty strings
  bool trailing_separator = false;      // the name ended with a separator
};

DosPath ParseDosName(std::string_view name);

// The host folder of a drive letter: the value of VARNOCK_DRIVE_X, trailing slashes removed (but
// "/" kept); nothing when the variable is unset or empty (an invalid drive, DOS error 15). The text
// is the environment's own: valid until the variable is set again.
std::optional<std::string_view> MappedDriveFolder(char drive);

// True when the component holds `?` or `*`.
bool HasWildcards(std::string_view component);

// An 8.3 name: 1 to 8 name bytes, optionally a dot and 1 to 3 extension bytes; letters of either
// case, digits, ! # $ % & ' ( ) - @ ^ _ ` { } ~ and bytes above 127.
bool IsValid83(std::string_view name);

// A component DOS could create: not empty, not "." or "..", without a control character and
// without any of " * / : < > ? \ |.
bool IsCreatableComponent(std::string_view component);

// The 11-byte form of a directory search: 8 name bytes and 3 extension bytes, blank padded.
using SearchTemplate = std::array<char, 11>;

// The template of a search pattern: upper-cased, split at the first dot, `*` filling the rest of
// its field with `?` (what follows it in that field is dropped), a too-long part cut short, a
// trailing dot dropped.
SearchTemplate MakeSearchTemplate(std::string_view pattern);

// The 11-byte form of an entry's name; nothing when the name is not a valid 8.3 name.
std::optional<SearchTemplate> EntryTemplate(std::string_view dos_name);

// Byte by byte; `?` in the pattern accepts any byte, blank padding included.
bool MatchesTemplate(const SearchTemplate& pattern, const SearchTemplate& entry);

// Whether a directory search for `pattern` finds the entry `dos_name` (false for a name that is not
// a valid 8.3 name).
bool MatchesSearch(std::string_view pattern, std::string_view dos_name);

// A component as the host spells it: bytes above 127 become their code page 437 characters in
// UTF-8, all other bytes stay.
std::string DosToHostName(std::string_view component);

// A host name as DOS spells it: valid UTF-8 of code page 437 characters becomes those bytes; any
// other name is taken byte for byte.
std::string HostToDosName(std::string_view host_name);

// The second host spelling a component is looked for by, after its UTF-8 form: its raw bytes, as
// unpacking an old DOS archive leaves a name. Only when they differ from the UTF-8 form (the
// component holds a byte above 127) and the host would show a name of those bytes as this very
// component (they are not valid UTF-8 of code page 437 characters); nothing otherwise.
std::optional<std::string> RawHostName(std::string_view component);

// Whether a host name is spelled by raw DOS bytes (HostToDosName gives them unchanged) rather than
// by the UTF-8 form of its DOS name; such a name gives way to its UTF-8 twin.
bool IsRawHostName(std::string_view host_name);

// The letters A-Z changed to a-z (the key of a lookup without regard to case).
std::string FoldAscii(std::string_view text);

// The letters a-z changed to A-Z: of one byte, and of a text.
char UpperByte(char c);
std::string UpperAscii(std::string_view text);

}  // namespace varnock::platform
