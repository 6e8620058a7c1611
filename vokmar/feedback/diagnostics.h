#pragma once
// The diagnostic report attached to every feedback e-mail: version and build, platform, the main
// settings that hold no secret, and how many rows the main tables hold. It goes to an outside
// address, so it carries no key, password, token or contact data: the two addresses it shows are
// cut to scheme, host and port (user information, path, parameters, query and fragment may all
// hold a key).

#include <string>
#include <string_view>
#include <vector>

namespace vokmar::feedback {

inline constexpr std::string_view DIAGNOSTIC_TITLE = "RAPPORTO DIAGNOSTICO VOKMAR";
inline constexpr std::string_view DIAGNOSTIC_CLOSING_NOTE =
    "Nota: questo rapporto non contiene chiavi API, password o dati dei contatti. "
    "Serve alla diagnostica delle segnalazioni inviate a ZARN.";

// The report: lines joined by "\n", no line feed after the closing note. The database counts
// never fail the report (they shrink to one note line); a failure to read the settings does.
std::string build_diagnostic_report();

// The six configuration lines, in order.
std::vector<std::string> _config_overview();

// The ten statistics lines (nine tables and the failed sends after "Tentativi d'invio"), all
// counted in one unit of work; on any failure only "  (statistiche non disponibili: <Kind>)"
// and the warning "feedback.diagnostics.db_stats_failed" with the error's text.
std::vector<std::string> _db_stats();

// An address as the report may show it: scheme, "://" and host with its port; "n/d" for
// a text without a scheme and a host.
std::string _address_without_secrets(std::string_view url);

// "<system> <release> <machine>" as uname reports them.
std::string _operating_system();
// The compiler that built the program and its version: "GCC: 12.2.0".
std::string _runtime();

}  // namespace vokmar::feedback
