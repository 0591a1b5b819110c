// The demo RoboFx system, for the demo run and the tests that check what a run makes of it.
#pragma once

#include <filesystem>

namespace varnock::demo {

// Lays out the demo system with `drive` as the host folder of drive C: (system directory C:\BBS).
void LayOutDemoSystem(const std::filesystem::path& drive);

}  // namespace varnock::demo
