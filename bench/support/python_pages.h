#pragma once
// Runs a python3 side of a benchmark over pages: the script and each page go into a temporary
// folder, the script gets the pages' paths as arguments in order and prints "name value" lines,
// which come back as figures (none when it fails). Runs /usr/bin/python3 or VOKMAR_TEST_PYTHON.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/support/python_figures.h"

namespace bench_support {

inline std::map<std::string, double> python_figures_over_pages(const std::string& tag, const char* script,
                                                                const std::vector<std::string>& pages) {
  const std::string python = vokmar::testing::python3();
  const auto dir = std::filesystem::temp_directory_path() / (tag + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "side.py") << script;
  std::string cmd = "'" + python + "' '" + (dir / "side.py").string() + "'";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto path = dir / ("page" + std::to_string(i) + ".html");
    std::ofstream(path, std::ios::binary) << pages[i];
    cmd += " '" + path.string() + "'";
  }
  std::map<std::string, double> out = command_figures(cmd);
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace bench_support
