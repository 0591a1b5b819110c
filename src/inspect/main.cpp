#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "platform/screen/standard_output.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string out;
  std::string err;
  // A long report (plan) goes out as it is made, through a pager when it is for a person.
  std::optional<varnock::ReportOutput> report;
  const varnock::inspect::ReportWriter writer = [&](std::string_view piece, bool for_person) {
    if (!report) report.emplace(for_person);
    return report->Write(piece);
  };
  int status = varnock::inspect::RunInspect(arguments, std::getenv("ROBOFX"), out, err, &writer);
  bool written = varnock::WriteStandardOutput(out);
  if (report && !report->Close()) written = false;
  if (!written) {
    err += "varnock-inspect: cannot write to standard output\n";
    status = 2;
  }
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
