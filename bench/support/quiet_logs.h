#pragma once
// Sends the structured log nowhere, once per process: a benchmark times its work, not the log's.

#include <memory>
#include <string_view>

#include "vokmar/core/log/log.h"

namespace bench_support {

inline void quiet_logs() {
  struct Discard : vokmar::core::log::Output {
    void write_line(std::string_view) override {}
  };
  static const bool done = (vokmar::core::log::set_output(std::make_shared<Discard>()), true);
  (void)done;
}

}  // namespace bench_support
