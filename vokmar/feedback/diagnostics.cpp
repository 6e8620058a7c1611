#include "vokmar/feedback/diagnostics.h"

#include <sys/utsname.h>

#include <chrono>
#include <exception>
#include <map>

#include <date/date.h>

#include "vokmar/config/local_server.h"
#include "vokmar/config/paths.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"
#include "vokmar/core/url/url.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/profiles.h"
#include "vokmar/models/research.h"
#include "vokmar/models/sending.h"
#include "vokmar/models/users.h"

namespace vokmar::feedback {

namespace {

#define VOKMAR_STR2(x) #x
#define VOKMAR_STR(x) VOKMAR_STR2(x)
#if defined(__clang__)
constexpr const char* kCompiler = "Clang";
constexpr const char* kCompilerVersion =
    VOKMAR_STR(__clang_major__) "." VOKMAR_STR(__clang_minor__) "." VOKMAR_STR(__clang_patchlevel__);
#elif defined(__GNUC__)
constexpr const char* kCompiler = "GCC";
constexpr const char* kCompilerVersion =
    VOKMAR_STR(__GNUC__) "." VOKMAR_STR(__GNUC_MINOR__) "." VOKMAR_STR(__GNUC_PATCHLEVEL__);
#else
constexpr const char* kCompiler = "C++";
constexpr const char* kCompilerVersion = "?";
#endif

template <class T>
std::string count_line(db::Session& s, std::string_view label) {
  return "  " + std::string(label) + ": " + std::to_string(s.template count<T>());
}

}  // namespace

std::string _address_without_secrets(std::string_view url) {
  const auto parts = core::url::urlsplit(url);
  if (!parts || parts->scheme.empty() || parts->netloc.empty()) return "n/d";
  std::string_view host_port = parts->netloc;
  if (const auto at = host_port.rfind('@'); at != std::string_view::npos) host_port.remove_prefix(at + 1);
  if (host_port.empty()) return "n/d";
  return parts->scheme + "://" + std::string(host_port);
}

std::string _operating_system() {
  struct utsname u {};
  if (uname(&u) != 0) throw core::OSError("uname failed");
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

std::string _runtime() { return std::string(kCompiler) + ": " + kCompilerVersion; }

std::vector<std::string> _config_overview() {
  const Settings& s = get_settings();
  return {
      "  Provider LLM: " + _address_without_secrets(s.llm_provider_url),
      "  Modello generazione: " + s.llm_model_generation,
      "  Modello research: " + s.llm_model_research,
      std::string("  Pseudonimizzazione: ") + (s.privacy_tokenization_enabled ? "attiva" : "disattiva"),
      "  Cap invii: " + std::to_string(s.send_daily_cap) + "/giorno, intervallo minimo " +
          std::to_string(s.send_min_interval_seconds) + "s",
      "  Tracking base URL: " + _address_without_secrets(effective_tracking_base_url(s)),
  };
}

std::vector<std::string> _db_stats() {
  try {
    return db::read_scope([](db::Session& s) {
      std::vector<std::string> lines;
      lines.push_back(count_line<models::User>(s, "Operatori"));
      lines.push_back(count_line<models::Campaign>(s, "Campagne"));
      lines.push_back(count_line<models::Prospect>(s, "Contatti"));
      lines.push_back(count_line<models::CampaignProspect>(s, "Partecipazioni a campagne"));
      lines.push_back(count_line<models::Draft>(s, "Bozze"));
      lines.push_back(count_line<models::SendRecord>(s, "Tentativi d'invio"));
      lines.push_back("    di cui falliti: " +
                      std::to_string(s.count<models::SendRecord>("WHERE status != ?", std::string("sent"))));
      lines.push_back(count_line<models::TrackingEvent>(s, "Eventi di tracking"));
      lines.push_back(count_line<models::Brief>(s, "Brief"));
      lines.push_back(count_line<models::PromptRule>(s, "Regole di scrittura"));
      return lines;
    });
  } catch (const std::exception& e) {
    core::log::warning("feedback.diagnostics.db_stats_failed", {{"error", std::string(e.what())}});
    return {"  (statistiche non disponibili: " + core::exception_type_name(e) + ")"};
  }
}

std::string build_diagnostic_report() {
  const std::map<std::string, std::string> version = paths::version_info();
  const auto field = [&version](const char* key) {
    const auto it = version.find(key);
    return it == version.end() ? std::string() : it->second;
  };
  const std::string build_date = field("build_date");
  const auto now = std::chrono::floor<std::chrono::seconds>(core::now_utc());

  std::vector<std::string> lines = {
      std::string(DIAGNOSTIC_TITLE),
      std::string(42, '='),
      "Generato: " + date::format("%Y-%m-%d %H:%M:%S", now) + " UTC",
      "",
      "APPLICAZIONE",
      "  Versione: " + field("version"),
      "  Build: " + field("build") + " (" + field("build_type") + ")",
      "  Data build: " + (build_date.empty() ? std::string("n/d") : build_date),
      std::string("  Modalità sviluppatore: ") + (is_dev_build() ? "sì" : "no"),
      "",
      "AMBIENTE",
      "  Sistema operativo: " + _operating_system(),
      "  " + _runtime(),
      "",
      "CONFIGURAZIONE (non sensibile)",
  };
  for (std::string& line : _config_overview()) lines.push_back(std::move(line));
  lines.emplace_back();
  lines.emplace_back("STATISTICHE");
  for (std::string& line : _db_stats()) lines.push_back(std::move(line));
  lines.emplace_back();
  lines.emplace_back(DIAGNOSTIC_CLOSING_NOTE);

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace vokmar::feedback
