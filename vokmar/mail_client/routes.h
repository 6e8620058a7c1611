#pragma once
// The mail client's API, mounted under /api/mail: the mailboxes the caller may use with what each
// can do, the folders of a mailbox and one page of messages of a folder (a mailbox folder through
// the mail service, or one of the two history folders from the database).
//
// A mailbox outside the caller's scope answers the same 404 as a missing one; any failure of the
// mail provider answers 502 with one generic text and is logged only by its kind.

#include <exception>
#include <string>

#include "vokmar/http/http_error.h"
#include "vokmar/http/router.h"

namespace vokmar::mail_client {

inline constexpr const char* MSG_ACCOUNT_NOT_FOUND = "Account non trovato";
// What a Gmail mailbox answers to a bulk action or a send its authorisation does not cover.
inline constexpr const char* MSG_ACTION_UNSUPPORTED =
    "Questo account Gmail va ri-autorizzato da Impostazioni per abilitare le azioni.";
inline constexpr const char* MSG_VOKMAR_READ_ONLY = "Le cartelle di Vokmar sono uno storico in sola lettura";
inline constexpr const char* MSG_VOKMAR_MESSAGE_NOT_FOUND = "Messaggio non presente nello storico di Vokmar";
inline constexpr const char* MSG_PROVIDER_ERROR =
    "Impossibile comunicare con il server di posta. Riprova tra qualche istante.";

// Logs `mail.api.provider_error` (account_id, operation, error_type) and returns the 502 answer.
http::HttpError provider_error(const std::exception_ptr& error, const std::string& account_id,
                               const std::string& operation);

http::Router router();

}  // namespace vokmar::mail_client
