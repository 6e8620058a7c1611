#pragma once
// Sending one personal e-mail from a sender mailbox: no draft, no send record, nothing stored.
// The checks come in a fixed order and the first failing one answers; then the stored signature
// and the attribution footer switch are added and the message goes to the mailbox's transport.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/composer/in_flight.h"
#include "vokmar/composer/sender_port.h"

namespace vokmar::composer {

inline constexpr const char* MAILBOX_NOT_FOUND = "Mailbox non trovata";
inline constexpr const char* INVALID_RECIPIENT_PREFIX = "Indirizzo destinatario non valido: ";
inline constexpr const char* EMPTY_SUBJECT = "L'oggetto non può essere vuoto";
inline constexpr const char* SUBJECT_LINE_BREAK = "L'oggetto non può contenere a capo.";
inline constexpr const char* OPERATOR_NOT_FOUND = "Operatore non trovato";
inline constexpr const char* EMPTY_BODY = "Il corpo della mail non può essere vuoto";
inline constexpr const char* SEND_ERROR_PREFIX = "Errore di invio: ";
inline constexpr const char* PROVIDER_FAILED = "Invio fallito (errore del provider mail)";
inline constexpr const char* SEND_IN_PROGRESS = "Invio già in corso";
inline constexpr const char* INVALID_LANG =
    "Lingua non valida: indica un codice di lingua come «it» o «en-GB», oppure lascia il campo vuoto.";

struct ComposeSendRequest {
  static constexpr std::string_view optional_fields[] = {"body_html", "body_plain", "append_signature", "lang"};

  std::string sender_account_id;
  std::string to_email;
  std::string subject;
  std::string body_html;
  std::string body_plain;
  bool append_signature = true;
  std::optional<std::string> user_id;
  std::string lang = "it";
};
BOOST_DESCRIBE_STRUCT(ComposeSendRequest, (),
                      (sender_account_id, to_email, subject, body_html, body_plain, append_signature, user_id, lang))

// True for a language tag the message may carry: two to eight ASCII letters, then any number of
// "-" and one to eight ASCII letters or digits. The empty text passes (no language given).
bool is_language_tag(std::string_view tag) noexcept;

// The user id to which the caller is restricted (a member), or none. Blocking.
using ScopeReader = std::function<std::optional<std::string>()>;

// Runs the whole send on the caller's event loop; the database reads go to the worker pool.
// Answers {"success": true, "message_id", "to"}; refusals are HttpErrors (422 language, 404
// mailbox, 404 another operator's signature for a member, 400 recipient / subject / body, 409 an identical send in progress, 502 a failed
// send); what the port throws before the send passes through unchanged.
boost::asio::awaitable<boost::json::object> compose_send(ComposeSendRequest request, ScopeReader member_scope,
                                                         SenderPort& port, InFlightSends& in_flight);

}  // namespace vokmar::composer
