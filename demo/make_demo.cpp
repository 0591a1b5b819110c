// Lays out the demo RoboFx system in a fresh folder: drive C: of the demo is <folder>/c, the system
// directory C:\BBS.
#include <filesystem>
#include <iostream>

#include "demo/demo_system.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: varnock_make_demo FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::remove_all(folder);
  varnock::demo::LayOutDemoSystem(folder / "c");
  return 0;
}
