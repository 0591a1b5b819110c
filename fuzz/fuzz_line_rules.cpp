// The rules for the lines of FILES.BBS and the line reader, on any bytes:
// - KitReadFileString gives back exactly the lines of the text before its first Ctrl-Z (CR LF, a
//   lone CR and a lone LF each end one line; a last line without an end counts when it holds a
//   byte), none lost, none cut but those longer than kKitLongestLine, which come as their first
//   kKitLongestLine characters with status kKitLineTooLong;
// - the file name of a line holds at most 12 characters and no blank, TAB or a-z; a plain name
//   holds nothing that could point elsewhere, and its extended description file lies in the
//   Extended folder;
// - the description is the end of the line;
// - the lines of an extended description are at most 78 characters and, joined, lose only the
//   blanks, TABs and NULs trimmed at the breaks;
// - a line as the program writes it gives back its name and its description.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "update/listing.h"

namespace {

using varnock::fuzz::Require;

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kCtrlZ = '\x1a';

std::string* list_path = nullptr;

bool IsTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\0';
}

// The lines of a text by the reading rules, written the plain way.
std::vector<std::string> ExpectedLines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find(kCtrlZ));
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == kCarriageReturn || c == kLineFeed) {
      lines.push_back(line);
      line.clear();
      if (c == kCarriageReturn && i + 1 < bytes.size() && bytes[i + 1] == kLineFeed) ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  // A line too long is cut, and marked by a Ctrl-Z, which no line holds.
  for (std::string& each : lines) {
    if (each.size() > varnock::kKitLongestLine) {
      each.resize(varnock::kKitLongestLine);
      each += kCtrlZ;
    }
  }
  return lines;
}

std::vector<std::string> ReadLines(std::string_view bytes) {
  {
    std::ofstream out(*list_path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const int16_t handle = varnock::KitFileOpenRead(varnock::kShareDenyWrite, *list_path);
  Require(handle > 0);
  std::vector<std::string> lines;
  for (;;) {
    int16_t status = 0;
    std::string line = varnock::KitReadFileString(handle, status);
    if (status == varnock::kKitLineTooLong) {
      Require(line.size() == varnock::kKitLongestLine);
      line += kCtrlZ;
    } else if (status != 0) {
      Require(varnock::KitErrorNumber() == varnock::kKitEndOfText);
      Require(line.empty());
      break;
    }
    lines.push_back(std::move(line));
  }
  Require(varnock::KitCloseFileM(handle) == 0);
  return lines;
}

void CheckBreaking(const std::string& description) {
  const std::vector<std::string> lines = varnock::BreakExtendedDescription(description);
  Require(!lines.empty());
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Require(lines[i].size() <= 78);
    if (i > 0) {
      Require(!lines[i].empty() && !IsTrimmed(lines[i].front()));
      while (at < description.size() && IsTrimmed(description[at])) ++at;
    }
    Require(description.compare(at, lines[i].size(), lines[i]) == 0);
    at += lines[i].size();
  }
  for (; at < description.size(); ++at) Require(IsTrimmed(description[at]));
}

void CheckLine(const std::string& line, int16_t counter) {
  const std::string name = varnock::ListedFileName(line);
  Require(name.size() <= 12);
  for (char c : name) Require(c != ' ' && c != '\t' && !(c >= 'a' && c <= 'z'));
  const std::string description = varnock::ListedDescription(line);
  Require(std::string_view(line).ends_with(description));
  CheckBreaking(description);
  if (!varnock::IsPlainFileName(name)) return;
  for (char c : name) {
    Require(static_cast<uint8_t>(c) >= 32 &&
            std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos);
  }
  Require(name != "." && name != "..");
  // The extended description file of a plain name is a file of the Extended folder.
  const std::string extended = varnock::ExtendedDescriptionPath("C:\\BBS", name);
  Require(extended.starts_with("C:\\BBS\\EXTENDED\\"));
  Require(extended.find_first_of("\\/:", 16) == std::string::npos);
  // Written back as the program writes FILES.BBS, the line gives the same name and description
  // (a description that holds a line end or a Ctrl-Z could not be one line of a list).
  if (description.find_first_of("\r\n\x1a") != std::string::npos) return;
  const std::string written = varnock::FilesBbsLine(name, counter, description);
  Require(varnock::ListedFileName(written) == name);
  Require(varnock::ListedDescription(written) == description);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = (std::filesystem::temp_directory_path() / "varnock-fuzz-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) __builtin_trap();
  list_path = new std::string(folder + "/files.bbs");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = ReadLines(bytes);
  Require(lines == ExpectedLines(bytes));
  const auto counter = static_cast<int16_t>(size >= 2 ? data[0] | (data[1] << 8) : 0);
  for (const std::string& line : lines) CheckLine(line, counter);
  return 0;
}
