// Process entry: seeds the data root and loads the settings.
#include <cstdio>
#include <exception>

#include "vokmar/config.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log.h"
#include "vokmar/paths.h"

int main() {
  namespace log = vokmar::core::log;
  try {
    vokmar::paths::seed_user_dir();
    (void)vokmar::get_settings();
  } catch (const std::exception& e) {
    log::exception("app.startup.failed", {{"error", vokmar::core::exception_type_name(e)}});
    return 1;
  }
  return 0;
}
