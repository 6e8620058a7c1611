/*
 * Takes a brief from upload to stored row. count_campaign_briefs and extract_upload check and read
 * without storing; store_brief then writes the file and inserts the row from what they produced.
 * Refusals are thrown as HttpError, so a caller needs no error handling of its own between the
 * steps.
 */
#include "vokmar/briefs/upload.h"

#include <exception>

#include "vokmar/briefs/parser.h"
#include "vokmar/briefs/routes.h"
#include "vokmar/briefs/storage.h"
#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/models/campaigns.h"

namespace vokmar::briefs {

using http::HttpError;

std::int64_t count_campaign_briefs(const std::string& campaign_id) {
  return db::read_scope([&](db::Session& s) {
    // The campaign is looked up first because the count alone would give 0 for an unknown id.
    if (!s.get<models::Campaign>(campaign_id)) throw HttpError(404, CAMPAIGN_NOT_FOUND);
    return s.count<models::Brief>("WHERE campaign_id = ?", campaign_id);
  });
}

std::string type_of_upload(std::string_view filename) {
  auto type = detect_file_type(filename);
  if (!type) throw HttpError(400, unsupported_type_detail());
  return *type;
}

ExtractedBrief extract_upload(std::string_view filename, std::string_view data) {
  ExtractedBrief out;
  out.file_type = type_of_upload(filename);
  if (data.size() > MAX_FILE_BYTES) throw HttpError(400, FILE_TOO_LARGE);
  if (data.empty()) throw HttpError(400, FILE_EMPTY);
  try {
    out.text = extract_text(data, out.file_type);
  } catch (const std::exception& e) {
    // The parser's own message goes to the log; the client gets the fixed text below.
    core::log::warning("briefs.extract_failed", {{"error", e.what()}, {"file_type", out.file_type}});
    throw HttpError(400, EXTRACTION_FAILED);
  }
  // Comes after the try block, so a document that parses but yields nothing is answered with
  // NO_TEXT instead of EXTRACTION_FAILED.
  if (out.text.empty()) throw HttpError(400, NO_TEXT);
  // Counts characters, not bytes: "è" adds 1 although it takes two bytes in UTF-8.
  out.char_count = static_cast<std::int64_t>(core::text::length(out.text));
  return out;
}

models::Brief store_brief(const NewBrief& brief, const ExtractedBrief& extracted, std::string_view data) {
  models::Brief row;
  row.campaign_id = brief.campaign_id;
  row.uploaded_by_user_id = brief.uploader_id;
  std::string title(core::text::strip(brief.title));
  row.title = title.empty() ? brief.file_name : title;
  row.file_name = brief.file_name;
  row.file_type = extracted.file_type;
  row.extracted_text = extracted.text;
  row.char_count = extracted.char_count;
  row.is_active = true;
  row.sort_order = brief.sort_order;
  // The row's id is already set before the insert, and the file name is built from it.
  row.file_path = write_brief_file(row.id, extracted.file_type, data);
  return db::session_scope([&](db::Session& s) {
    s.insert(row);
    // Read back so that the caller gets the row as the database holds it.
    return s.get<models::Brief>(row.id).value();
  });
}

}  // namespace vokmar::briefs
