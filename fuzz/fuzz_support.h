#pragma once
// Helpers shared by the fuzzing harnesses.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>
#include <utility>
#include <vector>

#include <zip.h>

#include "vokmar/core/log/log.h"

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

// Writes a zip archive (deflated members) of the given members to `path`; false when libzip
// refuses. Lets a harness fuzz the XML parts of an office package rather than its compressed bytes.
inline bool write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& [name, content] : members) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      if (src) zip_source_free(src);
      zip_discard(z);
      return false;
    }
  }
  return zip_close(z) == 0;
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
