#pragma once
// Command line of the legacy secret migration (program name "vokmar.security.migration"): the
// two read-only commands `count` and `dry-run`. The migration itself runs only inside the
// application, where a per-account key is active.
//
// The legacy key never travels on the command line, where the process list and the shell
// history would show it: `dry-run --legacy-key-stdin` reads it from the first line of standard
// input, `dry-run --legacy-key-env` from the environment variable LEGACY_ENCRYPTION_KEY_V0.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "vokmar/security/migration.h"

namespace vokmar::security {

inline constexpr const char* LEGACY_KEY_ENV_VAR = "LEGACY_ENCRYPTION_KEY_V0";

// `args` are the words after the program (or subcommand) name, e.g. {"dry-run",
// "--legacy-key-stdin"}. Reads the process database (the `database_url` setting). Returns the exit status:
// count 0 when nothing is legacy, else 1; dry-run 0 without failures, else 1; 2 for a usage
// error; 1 when the command fails (refused legacy key, database error), with the error on `err`.
int run_legacy_migration_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                             std::ostream& err);

// The same over a given store factory (called only once the arguments are valid).
int run_legacy_migration_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                             std::ostream& err, const std::function<std::unique_ptr<SenderSecretStore>()>& open_store);

}  // namespace vokmar::security
