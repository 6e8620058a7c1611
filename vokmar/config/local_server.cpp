#include "vokmar/config/local_server.h"

#include <atomic>

namespace vokmar {

namespace {
std::atomic<unsigned short> g_listening_port{8000};
}  // namespace

void set_listening_port(unsigned short port) { g_listening_port.store(port, std::memory_order_relaxed); }

unsigned short listening_port() { return g_listening_port.load(std::memory_order_relaxed); }

std::string local_server_url() { return "http://127.0.0.1:" + std::to_string(listening_port()); }

std::string effective_tracking_base_url(const Settings& settings) {
  // Only slashes, like nothing at all, would make addresses relative, which a mail never resolves.
  if (settings.tracking_base_url.find_first_not_of('/') == std::string::npos) return local_server_url();
  return settings.tracking_base_url;
}

}  // namespace vokmar
