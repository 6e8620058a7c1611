#pragma once
// The settings routes, mounted under /api/settings: the editable subset of the settings file,
// the reachability of the tracking address, the model catalogue of developer builds, the sending
// limits, the sender company and the operator's sender persona, and the installation's records
// of the end-user agreement, the welcome screen and the release notes seen; and the Gmail consent of
// a sending mailbox (gmail_consent.h).
//
// The settings file's path is taken when the router is built and kept for its life. A caller
// restricted to one operator reaches only that operator's persona.

#include <array>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "vokmar/http/router.h"

namespace vokmar::settings {

// Every key the settings file editor can touch, in the order it shows them.
inline constexpr std::array<std::string_view, 13> EDITABLE_KEYS = {
    "LLM_PROVIDER_URL",   "LLM_PROVIDER_API_KEY", "LLM_MODEL_GENERATION",         "LLM_MODEL_RESEARCH",
    "OPENROUTER_HTTP_REFERER", "OPENROUTER_X_TITLE", "SERPER_API_KEY",           "GMAIL_CLIENT_ID",
    "GMAIL_CLIENT_SECRET", "PIPELINE_CONCURRENCY", "PRIVACY_TOKENIZATION_ENABLED", "SENDER_TOKENIZATION_ENABLED",
    "BRAND_FOOTER_ENABLED"};
// The keys of every build; the others only a developer build reads and writes.
inline constexpr std::array<std::string_view, 3> CONSUMER_EDITABLE_KEYS = {
    "PRIVACY_TOKENIZATION_ENABLED", "SENDER_TOKENIZATION_ENABLED", "BRAND_FOOTER_ENABLED"};
// Shown masked.
inline constexpr std::array<std::string_view, 3> SENSITIVE_KEYS = {"LLM_PROVIDER_API_KEY", "SERPER_API_KEY",
                                                                    "GMAIL_CLIENT_SECRET"};

inline constexpr const char* NO_KEYS_DETAIL = "Nessuna chiave da aggiornare";
inline constexpr const char* MODEL_SELECTOR_DEV_ONLY =
    "Il selettore di modello è disponibile solo nelle build di sviluppo.";
inline constexpr const char* USER_NOT_FOUND = "Utente non trovato";
inline constexpr const char* BAD_GENDER_DETAIL =
    "Genere grammaticale non valido: usare uno tra \"\", \"femminile\", \"maschile\", \"neutro\".";
inline constexpr const char* EULA_READ_FAILED = "Stato EULA momentaneamente non leggibile. Riprova.";
inline constexpr const char* EULA_WRITE_FAILED = "Impossibile salvare l'accettazione EULA. Riprova.";
inline constexpr const char* WELCOME_READ_FAILED = "Stato onboarding momentaneamente non leggibile. Riprova.";
inline constexpr const char* WELCOME_WRITE_FAILED = "Impossibile salvare il completamento del benvenuto. Riprova.";

struct CompanyProfileRequest {
  static constexpr std::string_view optional_fields[] = {"company_name", "tagline", "website"};
  std::string company_name;
  std::string tagline;
  std::string website;
};
BOOST_DESCRIBE_STRUCT(CompanyProfileRequest, (), (company_name, tagline, website))

struct SenderProfileRequest {
  static constexpr std::string_view optional_fields[] = {"first_name", "last_name", "grammatical_gender",
                                                         "role_title"};
  std::string user_id;
  std::string first_name;
  std::string last_name;
  std::string grammatical_gender;
  std::string role_title;
};
BOOST_DESCRIBE_STRUCT(SenderProfileRequest, (), (user_id, first_name, last_name, grammatical_gender, role_title))

struct EulaAcceptance {
  std::string version;
};
BOOST_DESCRIBE_STRUCT(EulaAcceptance, (), (version))

struct WelcomeAcceptance {
  bool accepted = false;
};
BOOST_DESCRIBE_STRUCT(WelcomeAcceptance, (), (accepted))

struct WhatsNewSeen {
  std::string version;
};
BOOST_DESCRIBE_STRUCT(WhatsNewSeen, (), (version))

http::Router router();

}  // namespace vokmar::settings
