// The command line on any bytes: the input's first four bytes are the count of areas, the rest are
// arguments split at NUL bytes. The command text is the arguments joined, leading blanks off, a-z
// upper-cased; the switch is set exactly when the text holds "/W", and the selector is a start of
// the text; "ALL" selects 1 to the count, anything else one area in [1, max(count, 1)]. The
// options before the command text are read without fail: an error of one line, or the command
// words that follow them.
//
// Built with VARNOCK_FUZZ_ROBOFX, the input is a ROBOFX value instead: the tests of the system
// directory and of the area list and the paths built on it take any value.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "driver/area_loop.h"
#include "driver/options.h"
#include "driver/selection.h"
#include "fuzz/fuzz_support.h"
#include "platform/kit/kit_files.h"
#include "update/area_update.h"
#include "update/listing.h"

namespace {

using varnock::fuzz::Require;

#ifdef VARNOCK_FUZZ_ROBOFX
std::string* system_folder = nullptr;
#else
void CheckCommandLine(std::string_view bytes) {
  int32_t highest_area = 0;
  if (bytes.size() >= 4) {
    std::memcpy(&highest_area, bytes.data(), 4);
    bytes.remove_prefix(4);
  }
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start <= bytes.size() && !bytes.empty()) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    arguments.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  // The options: an error names what is wrong, or the command words are the arguments' last ones,
  // and every pattern kept is upper case.
  const varnock::ParsedArguments parsed = varnock::ParseArguments(arguments);
  if (parsed.error.empty() && !parsed.help) {
    Require(parsed.command_words.size() <= arguments.size());
    Require(
        std::equal(parsed.command_words.rbegin(), parsed.command_words.rend(), arguments.rbegin()));
    for (const std::string& pattern : parsed.options.excluded) {
      Require(std::none_of(pattern.begin(), pattern.end(),
                           [](char c) { return c >= 'a' && c <= 'z'; }));
    }
  } else if (!parsed.error.empty()) {
    Require(parsed.error.find('\n') == std::string::npos);
  }
  const std::string text = varnock::CommandText(arguments);
  Require(!text.starts_with(' '));
  Require(std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; }));
  std::size_t joined = arguments.empty() ? 0 : arguments.size() - 1;
  for (const std::string& a : arguments) joined += a.size();
  Require(text.size() <= joined);

  const varnock::CommandLine command = varnock::ParseCommandText(text);
  Require(command.write_files_bbs == (text.find("/W") != std::string::npos));
  Require(text.starts_with(command.selector));

  const varnock::AreaRange range = varnock::SelectAreas(command.selector, highest_area);
  if (command.selector == "ALL") {
    Require(range.first_area == 1 && range.last_area == highest_area);
  } else {
    Require(range.first_area == range.last_area);
    Require(range.first_area >= 1 && range.first_area <= std::max(highest_area, int32_t{1}));
  }
}
#endif

#ifdef VARNOCK_FUZZ_ROBOFX
void CheckRobofx(const std::string& value) {
  // The tests answer without failing and without writing anything, whatever the value names.
  const bool folder = varnock::KitDirectoryExists(value);
  const bool list = varnock::KitFileExists(value + "\\RoboData\\FileBase.Dat");
  if (value == "C:\\BBS" || value == "C:\\BBS\\") Require(folder && list);
  const std::string fbs = varnock::FbsPath(value, "MAIN");
  Require(fbs.size() == value.size() + 18 && fbs.ends_with("\\ROBODATA\\MAIN.FBS"));
  Require(varnock::ExtendedDescriptionPath(value, "A.ZIP").ends_with("\\EXTENDED\\A.EXD"));
  Require(std::filesystem::exists(*system_folder + "/c/bbs/robodata/filebase.dat"));
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef VARNOCK_FUZZ_ROBOFX
  std::string folder = (std::filesystem::temp_directory_path() / "varnock-fuzz-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) __builtin_trap();
  system_folder = new std::string(folder);
  std::filesystem::create_directories(folder + "/c/bbs/robodata");
  std::filesystem::create_directories(folder + "/c/bbs/extended");
  std::ofstream(folder + "/c/bbs/robodata/filebase.dat", std::ios::binary);
  setenv("VARNOCK_DRIVE_C", (folder + "/c").c_str(), 1);
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
#ifdef VARNOCK_FUZZ_ROBOFX
  // An environment value ends at its first NUL.
  CheckRobofx(std::string(bytes.substr(0, bytes.find('\0'))));
#else
  CheckCommandLine(bytes);
#endif
  return 0;
}
