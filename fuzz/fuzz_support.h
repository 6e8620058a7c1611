#pragma once
// Helpers shared by the fuzzing harnesses.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "vokmar/core/log.h"

namespace vokmar::fuzz {

// A file of this process that each input is written to, for readers that take a path.
inline const std::string& scratch_path(std::string_view extension) {
  static const std::string path =
      "/tmp/vokmar-fuzz-" + std::to_string(::getpid()) + std::string(extension);
  return path;
}

inline const std::string& write_scratch(std::string_view data, std::string_view extension) {
  const std::string& path = scratch_path(extension);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return path;
}

// Log events are dropped: the harnesses look for crashes, not for output.
class NullSink final : public core::log::Sink {
 public:
  void write(std::string_view, core::log::Event) override {}
};

inline void silence_logs() {
  static const bool done = [] {
    core::log::set_sink(std::make_shared<NullSink>());
    return true;
  }();
  (void)done;
}

}  // namespace vokmar::fuzz
