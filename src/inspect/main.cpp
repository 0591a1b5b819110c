#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "inspect/output_sinks.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  varnock::inspect::StandardOutputSink out;
  std::string err;
  int status = varnock::inspect::RunInspect(arguments, std::getenv("ROBOFX"), out, err);
  if (!out.Flush()) {
    err += "varnock-inspect: cannot write to standard output\n";
    status = 2;
  }
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
