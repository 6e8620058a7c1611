// Process entry. An optional first argument names a subcommand; without one the process serves
// the application.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/app/app_main.h"
#include "vokmar/app/console_streams.h"
#include "vokmar/app/early_stop.h"
#include "vokmar/security/migration_cli.h"

namespace {

// Before any other initialiser of the program: a SIGTERM from here on is noted, not fatal.
__attribute__((constructor(101))) void note_stop_signals_from_the_start() {
  vokmar::app::install_early_stop_handlers();
}

struct Subcommand {
  std::string_view name;
  std::string_view summary;  // one line, shown when the command given is unknown
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name
};

// Subcommands of the executable, looked up by exact name.
constexpr Subcommand SUBCOMMANDS[] = {
    {"serve", "serve l'applicazione (come senza comando)", [](int, char**) { return vokmar::app::app_main(); }},
    // Counting and dry run of the legacy stored-secret migration; the key never on the command line.
    {"migrate-legacy-secrets", "conta o prova la migrazione dei segreti legacy (count, dry-run)",
     [](int argc, char** argv) {
       std::vector<std::string> args(argv + 1, argv + argc);
       return vokmar::security::run_legacy_migration_cli(args, std::cin, std::cout, std::cerr);
     }},
};

}  // namespace

int main(int argc, char** argv) {
  // Whatever the process writes to std::cout and std::cerr, a byte that is no character
  // becomes "?".
  vokmar::app::ConsoleStreams console;
  if (argc < 2) return vokmar::app::app_main();
  const std::string_view command = argv[1];
  // Only serving stops cleanly on a signal; any other command ends as the signal asks.
  if (command != "serve") vokmar::app::restore_default_stop_handlers();
  for (const Subcommand& c : SUBCOMMANDS)
    if (c.name == command) return c.run(argc - 1, argv + 1);
  std::cerr << "vokmar: comando sconosciuto: " << argv[1] << "\ncomandi:\n";
  for (const Subcommand& c : SUBCOMMANDS) std::cerr << "  " << c.name << ": " << c.summary << "\n";
  std::cerr.flush();
  return 2;
}
