#pragma once
// The resident memory a piece of work adds, as the kernel counts it: reset the high-water mark,
// read the resident size, do the work, read the high-water mark. The same steps for a python3
// side of a benchmark come as lines for the top of its script.

#include <malloc.h>
#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace bench_support {

// The /proc folder of process `pid` (0: this process).
inline std::string proc_dir(pid_t pid) { return pid ? "/proc/" + std::to_string(pid) : std::string("/proc/self"); }

// A resident memory figure of a process in bytes: "VmRSS" (now) or "VmHWM" (peak since the last
// reset); 0 when it is not there.
inline std::size_t status_bytes(const std::string& field, pid_t pid = 0) {
  std::ifstream in(proc_dir(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Sets the peak of process `pid` back to what it holds now.
inline void reset_peak(pid_t pid) { std::ofstream(proc_dir(pid) + "/clear_refs") << "5"; }

// This process's peak reset, freed memory handed back first so that earlier work's pages do not
// hide the peak.
inline void reset_peak() {
  ::malloc_trim(0);
  reset_peak(0);
}

// For a python3 side: `status(field)` as status_bytes above, and the peak reset where the lines
// stand.
inline constexpr const char* kPythonPeakMemory = R"PY(def status(field):
    for line in open('/proc/self/status'):
        if line.startswith(field + ':'):
            return int(line.split()[1]) * 1024
open('/proc/self/clear_refs', 'w').write('5')
)PY";

}  // namespace bench_support
