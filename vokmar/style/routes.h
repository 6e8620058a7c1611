#pragma once
// The writing-style routes, mounted under /api/style-samples: an operator's samples (list, add,
// upload, remove), his style guide (read, write by hand) and the background analysis (start,
// status). The operator is named by the `user_id` the client sends; a caller restricted to one
// operator reaches only that operator's samples and guide.

#include <cstddef>
#include <string>

#include <boost/describe/class.hpp>

#include "vokmar/http/router.h"

namespace vokmar::style {

inline constexpr const char* USER_ID_REQUIRED = "Parametro user_id obbligatorio";
inline constexpr const char* EMPTY_BODY = "Il campo body non può essere vuoto";
inline constexpr const char* SAMPLE_NOT_FOUND = "Campione non trovato";
inline constexpr const char* USER_NOT_FOUND = "Utente non trovato";
inline constexpr const char* EMPTY_FILE = "Il file è vuoto.";
inline constexpr const char* FILE_TOO_LARGE = "File troppo grande (massimo 2 MB).";
inline constexpr const char* NO_TEXT =
    "Nessun testo estraibile dalla mail. Carica un file .eml, .txt o .html.";
inline constexpr const char* ANALYSIS_STARTED = "Analisi avviata";
inline constexpr const char* ANALYSIS_ALREADY_RUNNING = "Analisi già in corso";

// Largest uploaded file accepted, in bytes.
inline constexpr std::size_t MAX_EMAIL_BYTES = 2097152;
// Most code points of an uploaded message's subject that are kept.
inline constexpr std::size_t MAX_SUBJECT_CHARS = 200;

struct AddSampleRequest {
  static constexpr std::string_view optional_fields[] = {"subject"};
  std::string user_id;
  std::string subject;
  std::string body;
};
BOOST_DESCRIBE_STRUCT(AddSampleRequest, (), (user_id, subject, body))

struct UpdateSummaryRequest {
  std::string user_id;
  std::string summary;
};
BOOST_DESCRIBE_STRUCT(UpdateSummaryRequest, (), (user_id, summary))

// "Massimo 10 campioni per operatore. Elimina uno prima di aggiungerne altri."
std::string too_many_samples_detail();

http::Router router();

}  // namespace vokmar::style
