#pragma once
// The figures a python3 side of a benchmark prints: one "name value" line each.

#include <map>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"

namespace bench_support {

// The "name value" lines of `output` as figures; lines of another shape are passed over, and a
// name printed again keeps its last value.
inline std::map<std::string, double> figures_of(const std::string& output) {
  std::map<std::string, double> figures;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string name;
    double value = 0;
    if (in >> name >> value) figures[name] = value;
  }
  return figures;
}

// Runs `command` to its end and reads the figures it prints (none when it could not start).
inline std::map<std::string, double> command_figures(const std::string& command) {
  return figures_of(vokmar::testing::run_command(command).output);
}

}  // namespace bench_support
