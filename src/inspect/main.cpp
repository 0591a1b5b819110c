#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "platform/screen/standard_output.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string out;
  std::string err;
  bool page = false;
  int status = varnock::inspect::RunInspect(arguments, std::getenv("ROBOFX"), out, err, &page);
  const bool written =
      page ? varnock::WritePagedStandardOutput(out) : varnock::WriteStandardOutput(out);
  if (!written) {
    err += "varnock-inspect: cannot write to standard output\n";
    status = 2;
  }
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
