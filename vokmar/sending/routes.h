#pragma once
// The send API of a campaign, mounted under /api/campaigns: the queue, configuration and status
// views, start, stop, pause, resume, the removal of a draft from the queue and the event stream.

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe.hpp>

#include "vokmar/http/router.h"
#include "vokmar/models/users.h"

namespace vokmar::sending {

inline constexpr const char* SEND_RUNNING = "Send gi\xc3\xa0 in esecuzione per questa campagna";
inline constexpr const char* NO_RUNNING_SEND = "Nessun send in esecuzione per questa campagna";
inline constexpr const char* SEND_DRY_RUN_DEV_ONLY =
    "La modalit\xc3\xa0 dry-run \xc3\xa8 disponibile solo nelle build di sviluppo.";
inline constexpr const char* SEND_CAMPAIGN_NOT_FOUND = "Campagna non trovata";
inline constexpr const char* ALL_APPROVED_OPTED_OUT =
    "Le bozze approvate sono tutte verso contatti disiscritti: non c'\xc3\xa8 nulla da inviare.";
inline constexpr const char* NO_APPROVED_DRAFTS = "Nessun draft approvato da inviare";
inline constexpr const char* NO_SENDER_ACCOUNT =
    "La campagna non ha un sender account associato. Aggiungi un mittente da Impostazioni \xe2\x86\x92 "
    "'Mailbox di invio' o ri-crea la campagna.";
inline constexpr const char* TRY_DRY_RUN =
    " In alternativa, attiva il toggle dry-run (icona boccetta) per testare il flusso senza spedire mail reali.";
inline constexpr const char* DEQUEUE_WHILE_RUNNING =
    "Impossibile rimuovere un draft dalla coda mentre l'invio \xc3\xa8 in corso. Premi Pausa, poi rimuovi il draft.";
inline constexpr const char* DRAFT_NOT_FOUND = "Draft non trovato";
inline constexpr const char* DRAFT_OF_ANOTHER_CAMPAIGN = "Draft non appartiene a questa campagna";
// Items of the queue view at most.
inline constexpr std::size_t QUEUE_ITEMS_MAX = 200;

struct StartSendRequest {
  bool dry_run = false;
  std::optional<std::int64_t> max_sends;
  bool override_throttle = false;
  static constexpr std::string_view optional_fields[] = {"dry_run", "override_throttle"};
};
BOOST_DESCRIBE_STRUCT(StartSendRequest, (), (dry_run, max_sends, override_throttle))

// The Italian reason why the mailbox cannot send yet, or none when it has what its provider
// needs. Tests presence only. The Gmail set-up hint names `gmail_redirect_uri`, the address the
// consent flow asks the operator to register for this server.
std::optional<std::string> _preflight_account(const models::SenderAccount& acc,
                                              const std::string& gmail_redirect_uri);

http::Router router();

}  // namespace vokmar::sending
