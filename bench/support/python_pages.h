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

namespace bench_support {

inline std::map<std::string, double> python_figures_over_pages(const std::string& tag, const char* script,
                                                                const std::vector<std::string>& pages) {
  std::map<std::string, double> out;
  const char* env = std::getenv("VOKMAR_TEST_PYTHON");
  const std::string python = env && *env ? env : "/usr/bin/python3";
  const auto dir = std::filesystem::temp_directory_path() / (tag + "_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "side.py") << script;
  std::string cmd = "'" + python + "' '" + (dir / "side.py").string() + "'";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto path = dir / ("page" + std::to_string(i) + ".html");
    std::ofstream(path, std::ios::binary) << pages[i];
    cmd += " '" + path.string() + "'";
  }
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char name[64];
    double value;
    while (std::fscanf(p, "%63s %lf", name, &value) == 2) out[name] = value;
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  return out;
}

}  // namespace bench_support
