#include "inspect/json_schema_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

namespace varnock::inspect::testing {

std::string JsonSchemaProblems(const std::string& document, const std::string& json) {
  char name[] = "/tmp/varnock-json-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "cannot make a temporary file for the document";
  close(fd);
  std::ofstream(name, std::ios::binary) << json;
  const std::string command = std::string("python3 '" VARNOCK_JSON_VALIDATOR "' '") +
                              VARNOCK_SCHEMA_DIR + "' '" + document + "' '" + name + "' 2>&1";
  std::string problems;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    std::remove(name);
    return "cannot run " + command;
  }
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
    problems.append(buffer, got);
  }
  const int status = pclose(pipe);
  std::remove(name);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return problems.empty() ? "the validator failed: " + command : problems;
}

std::string JsonDocumentOf(const std::vector<std::string>& arguments) {
  static const std::set<std::string> kCommands = {"areas", "list",  "check",
                                                  "plan",  "files", "duplicates"};
  // The options whose value is the next word.
  static const std::set<std::string> kWithValue = {
      "--system", "--format",  "--output-dir", "--output",    "--new",
      "--since",  "--exclude", "--dialect",    "--link-base", "--pages"};
  std::string command;
  bool json = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--") break;
    if (word == "--help" || word == "-h" || word == "--version" || word == "help") return {};
    if (word == "--format=json" ||
        (word == "--format" && i + 1 < arguments.size() && arguments[i + 1] == "json")) {
      json = true;
    }
    if (kWithValue.count(word) != 0) {
      ++i;
      continue;
    }
    if (command.empty() && kCommands.count(word) != 0) command = word;
  }
  return json ? command : std::string();
}

}  // namespace varnock::inspect::testing
