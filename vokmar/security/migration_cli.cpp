/*
 * Parses the words of the command line, then runs the count or the dry run over a secret store and
 * turns the result into an exit status. All arguments are checked before the store factory is
 * called, and a dry run also reads the key and builds its decryptor first, so a bad command or key
 * never opens the database. Results and help go to `out`, errors to `err`, both passed in by the
 * caller. The overload without a factory supplies one that opens the process database and hands
 * over to the other.
 */
#include "vokmar/security/migration_cli.h"

#include <cstdlib>
#include <istream>
#include <ostream>

#include "vokmar/config/paths.h"
#include "vokmar/core/crypto/crypto_util.h"
#include "vokmar/db/engine.h"
#include "vokmar/security/sender_secret_store_db.h"

namespace vokmar::security {
namespace {

constexpr const char* PROG = "vokmar.security.migration";
constexpr const char* USAGE = "usage: vokmar.security.migration [-h] {count,dry-run} ...\n";
// The parentheses and the bar say that exactly one of the two key sources must be given; the
// parser below enforces both halves of that rule.
constexpr const char* DRY_RUN_USAGE =
    "usage: vokmar.security.migration dry-run [-h] (--legacy-key-stdin | --legacy-key-env)\n";

// Starts with a blank line because it is printed straight after USAGE, which already ends its own
// line.
constexpr const char* HELP =
    "\n"
    "Migrazione dei segreti cifrati con la chiave legacy.\n"
    "\n"
    "positional arguments:\n"
    "  {count,dry-run}\n"
    "    count             Conta le colonne ancora legacy (gate zero-legacy)\n"
    "    dry-run           Dry-run NON distruttivo (richiede la chiave legacy)\n"
    "\n"
    "options:\n"
    "  -h, --help          show this help message and exit\n";

constexpr const char* DRY_RUN_HELP =
    "\n"
    "options:\n"
    "  -h, --help          show this help message and exit\n"
    "  --legacy-key-stdin  Fernet key bundlata storica, letta dalla prima riga dello standard input\n"
    "  --legacy-key-env    Fernet key bundlata storica, letta dalla variabile d'ambiente "
    "LEGACY_ENCRYPTION_KEY_V0\n";

// Returns the status 2 so that a caller can report and leave in one statement. `usage` must end
// with a newline, or the error would run on behind it.
int usage_error(std::ostream& err, const char* usage, const std::string& prog, const std::string& message) {
  err << usage << prog << ": error: " << message << "\n";
  return 2;
}

// The status makes the command usable as a gate in a script: 0 only when the total is zero. With
// counts of 1, 1 and 2 the total is 4 and the status is 1.
int run_count(std::ostream& out, SenderSecretStore& store) {
  LegacyCount c = count_legacy_rows(store);
  out << "legacy columns \xe2\x86\x92 smtp_password=" << c.smtp_password
      << " gmail_access=" << c.gmail_access_token << " gmail_refresh=" << c.gmail_refresh_token
      << " TOTAL=" << c.total() << "\n";
  return c.total() == 0 ? 0 : 1;
}

// In a dry run `migrated` counts the columns that could be migrated, hence the label. One failure
// is enough for status 1, even when other columns would succeed.
int run_dry_run(std::ostream& out, SenderSecretStore& store, const LegacyDecryptor& legacy) {
  MigrationReport r = dry_run_migration(store, legacy);
  out << "dry-run \xe2\x86\x92 legacy=" << r.legacy_columns << " migrabili=" << r.migrated
      << " fallimenti=" << r.failures.size() << " (DB NON modificato)\n";
  for (const RowFailure& f : r.failures)
    out << "  FAIL account=" << f.account_id << " colonna=" << f.column << "\n";
  return r.failures.empty() ? 0 : 1;
}

}  // namespace

int run_legacy_migration_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                             std::ostream& err,
                             const std::function<std::unique_ptr<SenderSecretStore>()>& open_store) {
  if (args.empty()) return usage_error(err, USAGE, PROG, "the following arguments are required: cmd");
  const std::string& cmd = args[0];
  if (cmd == "-h" || cmd == "--help") {
    out << USAGE << HELP;
    return 0;
  }
  if (cmd != "count" && cmd != "dry-run") {
    // An unknown word with a leading dash is reported as an option, anything else, the empty word
    // included, as a bad command choice.
    if (!cmd.empty() && cmd[0] == '-') return usage_error(err, USAGE, PROG, "unrecognized arguments: " + cmd);
    return usage_error(err, USAGE, PROG,
                       "argument cmd: invalid choice: '" + cmd + "' (choose from 'count', 'dry-run')");
  }
  const std::string sub_prog = std::string(PROG) + " " + cmd;

  enum class KeySource { none, stdin_line, env } source = KeySource::none;
  // Words are handled left to right and the first decisive one wins: help after a valid flag is
  // still served, but help after an unknown word is not reached.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      if (cmd == "count")
        out << "usage: vokmar.security.migration count [-h]\n\noptions:\n  -h, --help  show this help "
               "message and exit\n";
      else
        out << DRY_RUN_USAGE << DRY_RUN_HELP;
      return 0;
    }
    // Has to stand before the general "unrecognized arguments" branch, which repeats the word: for
    // `--legacy-key=abc` that would print the key. This message is fixed text, and returning here
    // leaves a key given as the next word unread.
    if (cmd == "dry-run" && (a == "--legacy-key" || a.rfind("--legacy-key=", 0) == 0)) {
      return usage_error(err, DRY_RUN_USAGE, sub_prog,
                         "--legacy-key is not accepted: the command line is visible to other processes; use "
                         "--legacy-key-stdin or --legacy-key-env");
    }
    if (cmd == "dry-run" && (a == "--legacy-key-stdin" || a == "--legacy-key-env")) {
      KeySource s = a == "--legacy-key-stdin" ? KeySource::stdin_line : KeySource::env;
      // Repeating the same flag is accepted; only two different sources clash. With stdin first
      // and env second, `s` is env, so the message names `--legacy-key-env` as refused and
      // `--legacy-key-stdin` as its rival.
      if (source != KeySource::none && source != s)
        return usage_error(err, DRY_RUN_USAGE, sub_prog,
                           "argument " + a + ": not allowed with argument " +
                               (s == KeySource::env ? "--legacy-key-stdin" : "--legacy-key-env"));
      source = s;
      continue;
    }
    return usage_error(err, USAGE, PROG, "unrecognized arguments: " + a);
  }

  // From here on exceptions become status 1 and a line on `err`. The core::Error handler stands
  // first because it can print the type name too.
  try {
    if (cmd == "count") {
      auto store = open_store();
      return run_count(out, *store);
    }
    // Checked after the loop, so that `dry-run -h` shows the help instead of asking for a key
    // source.
    if (source == KeySource::none)
      return usage_error(err, DRY_RUN_USAGE, sub_prog,
                         "one of the arguments --legacy-key-stdin --legacy-key-env is required");
    core::crypto::SecretBytes key;
    if (source == KeySource::env) {
      const char* v = std::getenv(LEGACY_KEY_ENV_VAR);
      // Only an unset variable is a usage error. A variable set to the empty string goes on to the
      // decryptor, which refuses it, and that gives status 1 instead of 2.
      if (!v)
        return usage_error(err, DRY_RUN_USAGE, sub_prog, std::string(LEGACY_KEY_ENV_VAR) + " is not set");
      key = core::crypto::SecretBytes(v);
    } else {
      std::string line;
      // Takes the text up to the first newline, or to the end of input if there is none. Empty
      // input leaves an empty line, which the decryptor refuses.
      std::getline(in, line);
      // Input with Windows line endings leaves a carriage return after getline, and it would
      // become part of the key text.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      key = core::crypto::SecretBytes(std::move(line));
    }
    LegacyDecryptor legacy(key.bytes());  // refused before the database is opened
    auto store = open_store();
    return run_dry_run(out, *store, legacy);
  } catch (const core::Error& e) {
    err << PROG << ": " << e.type_name() << ": " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << PROG << ": " << e.what() << "\n";
    return 1;
  }
}

int run_legacy_migration_cli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                             std::ostream& err) {
  // The lambda runs inside the try block of the other overload, so its OSError for a missing file
  // is printed on `err` and becomes status 1.
  return run_legacy_migration_cli(args, in, out, err, []() -> std::unique_ptr<SenderSecretStore> {
    // Reads an existing database only: a missing file is an error, not a new empty database.
    auto engine = db::get_engine();
    if (!std::filesystem::is_regular_file(engine->file()))
      throw core::OSError("database non trovato: " + engine->file().string());
    return std::make_unique<DbSenderSecretStore>();
  });
}

}  // namespace vokmar::security
