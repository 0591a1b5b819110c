// A whole run of Varnock: the start-up screen, the command line and the system directory, the
// file-area list and the loop over the selected areas.
#pragma once

namespace varnock {

// Runs the program with the process's arguments and ends the process: status 0 when the run did its
// work, 1 when it could not start, 2 when the unexpected-error report stopped it. --help, -h, /? and
// --version alone print to standard output and end with 0 before anything else.
[[noreturn]] void RunVarnock(int argc, char** argv);

}  // namespace varnock
