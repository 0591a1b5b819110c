// Varnock's own options: what the words before the command text ask of a run. A run without options
// has every field at its default, and then works exactly as the command text alone says.
#pragma once

#include <string>
#include <vector>

namespace varnock {

// How the lines of FILES.BBS are read.
enum class ListDialect {
  kRoboFx,  // the RoboFx rules (the default)
  kAuto,    // the layout is recognised from the list itself
};

struct RunOptions {
  ListDialect dialect = ListDialect::kRoboFx;
};

}  // namespace varnock
