#pragma once
// The briefs routes. `router` is mounted under /api/campaigns with the campaign access check as
// its guard: list, upload, update and delete the briefs of one campaign. `extract_router` is
// mounted under /api/briefs: the text of a document, with nothing stored.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/http/router.h"
#include "vokmar/models/campaigns.h"

namespace vokmar::briefs {

inline constexpr const char* CAMPAIGN_NOT_FOUND = "Campagna non trovata";
inline constexpr const char* BRIEF_NOT_FOUND = "Brief non trovato";
inline constexpr const char* FILE_TOO_LARGE = "File troppo grande (massimo 10 MB).";
inline constexpr const char* FILE_EMPTY = "Il file è vuoto.";
inline constexpr const char* EXTRACTION_FAILED =
    "Impossibile estrarre il testo dal file. Verifica che non sia corrotto.";
inline constexpr const char* NO_TEXT = "Il file non contiene testo estraibile.";

// "Tipo di file non supportato. Ammessi: pdf, docx, md, txt."
std::string unsupported_type_detail();

// "Aggiornamento parziale di un brief: tutti i campi sono opzionali." Absent or null leaves the
// column as it is.
struct BriefUpdate {
  std::optional<std::string> title;
  std::optional<bool> is_active;
  std::optional<std::int64_t> sort_order;
};
BOOST_DESCRIBE_STRUCT(BriefUpdate, (), (title, is_active, sort_order))

// The brief as the routes answer it: id, campaign_id, title, file_name, file_type, char_count,
// is_active, sort_order, created_at (with +00:00). Never the text, the path or the uploader.
boost::json::object brief_view(const models::Brief& brief);

http::Router router();
http::Router extract_router();

}  // namespace vokmar::briefs
