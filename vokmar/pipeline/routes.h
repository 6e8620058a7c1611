#pragma once
// The pipeline routes of a campaign, mounted under /api/campaigns: start a run, stop it, reset
// the participations an interrupted run left in work, read the run's status and follow its
// events. Every route runs on the event loop, like the runs they watch; database work hops to
// the worker pool.

#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "vokmar/http/broadcaster.h"
#include "vokmar/http/router.h"

namespace vokmar::pipeline {

inline constexpr const char* PIPELINE_RUNNING = "Pipeline già in esecuzione per questa campagna";
inline constexpr const char* DRY_RUN_DEV_ONLY = "La modalità dry-run è disponibile solo nelle build di sviluppo.";
inline constexpr const char* CAMPAIGN_NOT_FOUND = "Campagna non trovata";
inline constexpr const char* SENDER_COMPANY_MISSING =
    "Configura il nome dell'azienda mittente in Impostazioni → Profilo azienda prima di generare le mail.";
inline constexpr const char* OFFER_MISSING =
    "La campagna non ha un'offerta: compila «La tua offerta» nella campagna oppure allega un brief prima di "
    "generare.";
inline constexpr const char* NOTHING_TO_PROCESS = "Nessun prospect in stato new/research_failed da processare";
inline constexpr const char* NO_RUNNING_PIPELINE = "Nessuna pipeline in esecuzione per questa campagna";
inline constexpr const char* RESET_WHILE_RUNNING = "Una pipeline è in esecuzione. Usa /pipeline/stop prima.";

// Body of the start route (optional: no body means every default).
struct StartRequest {
  bool dry_run = false;
  std::optional<std::vector<std::string>> prospect_ids;
  std::optional<bool> cross_validate;
  std::optional<std::string> time_window;
  static constexpr std::string_view optional_fields[] = {"dry_run"};
};
BOOST_DESCRIBE_STRUCT(StartRequest, (), (dry_run, prospect_ids, cross_validate, time_window))

http::Router router();

// The events that replay a campaign's run to a stream client that joins late: "progress" with the
// run's counters, then the "prospect_start" of the stage most recently started; none without a
// run. Loop only.
std::vector<http::RunEventPtr> _snapshot_events(const std::string& campaign_id);

}  // namespace vokmar::pipeline
