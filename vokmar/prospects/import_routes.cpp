/*
 * Handles the ways contacts enter a campaign. An upload is stored under a token, parsed and
 * answered with a preview. The import comes back with that token and a confirmed mapping,
 * validates the file's rows, stores the valid ones and then deletes the upload. The token is thus
 * the link between the two requests, and the stored file must survive until an import succeeds.
 * The manual addition uses no file: it checks one typed contact and links it to the campaign,
 * reusing a contact with the same address.
 */
#include "vokmar/prospects/import_routes.h"

#include <algorithm>
#include <unordered_set>

#include <boost/json/array.hpp>

#include "vokmar/campaigns/participation.h"
#include "vokmar/core/ingestion/email_validation.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/text/text.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/upload.h"
#include "vokmar/imports/load_file.h"
#include "vokmar/imports/memory_return.h"
#include "vokmar/imports/upload_storage.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/table.h"
#include "vokmar/prospects/column_map_body.h"
#include "vokmar/prospects/import_store.h"
#include "vokmar/prospects/ingest_from_path.h"

namespace vokmar::prospects {

namespace json = boost::json;
using core::ingestion::MappedRow;

namespace {

bool campaign_exists(const std::string& campaign_id) {
  return db::read_scope([&](db::Session& s) { return s.get<models::Campaign>(campaign_id).has_value(); });
}

json::array rejected_rows(const std::vector<MappedRow>& rejected) {
  json::array out;
  out.reserve(rejected.size());
  for (const auto& row : rejected) {
    // The column may be absent from a rejected row, so a missing address is shown as "?" and a
    // missing reason as a dash.
    const std::string* email = row.find("email");
    out.push_back(json::object{{"email", email ? *email : std::string("?")},
                               {"reason", row.reject_reason.value_or("\u2014")}});
  }
  return out;
}

}  // namespace

std::vector<std::string> detected_categories(const core::ingestion::SheetTable& table,
                                             const core::ingestion::ColumnMap& mapping) {
  std::vector<std::string> out;
  auto entry = std::find_if(mapping.begin(), mapping.end(), [](const auto& m) { return m.second == "category"; });
  if (entry == mapping.end()) return out;
  // The mapping may name a header the table does not have; that gives no categories, not an error.
  auto column = table.column_index(entry->first);
  if (!column) return out;
  // The set holds views, not copies, so the cell text must stay in place until the loop ends.
  std::unordered_set<std::string_view> seen;
  for (std::size_t r = 0; r < table.row_count(); ++r) {
    auto cell = table.cell(r, *column);
    if (!cell) continue;
    std::string_view value = core::text::strip(*cell);
    // Trimming comes before the comparison and case is not folded: " Servizi" and "Servizi " count
    // as one value, "servizi" as another.
    if (value.empty() || !seen.insert(value).second) continue;
    out.emplace_back(value);
  }
  return out;
}

json::object preview_json(const std::string& upload_token, const core::ingestion::SheetTable& table) {
  json::array headers;
  for (const auto& h : table.headers()) headers.emplace_back(h);
  json::array sample;
  // The sample stops at 10 rows, while `total_rows` and the categories cover the whole table.
  const std::size_t n = std::min<std::size_t>(table.row_count(), 10);
  for (std::size_t r = 0; r < n; ++r) {
    json::array row;
    row.reserve(table.column_count());
    for (std::size_t c = 0; c < table.column_count(); ++c) {
      auto cell = table.cell(r, c);
      // A missing cell becomes an empty text, which keeps each sample row as long as the table is
      // wide.
      row.emplace_back(cell ? *cell : std::string_view());
    }
    sample.push_back(std::move(row));
  }
  auto mapping = core::ingestion::suggest_mapping(table);
  json::object suggested;
  // JSON keys are unique, so if a header occurs twice in the mapping, its last field is the one
  // shown.
  for (const auto& [header, field] : mapping) suggested[header] = field;
  json::array categories;
  for (auto& c : detected_categories(table, mapping)) categories.emplace_back(std::move(c));
  return json::object{{"upload_token", upload_token},
                      {"headers", std::move(headers)},
                      {"sample_rows", std::move(sample)},
                      {"total_rows", table.row_count()},
                      {"suggested_mapping", std::move(suggested)},
                      {"categories_detected", std::move(categories)}};
}

http::Response upload_prospects_file(http::RequestContext& ctx) {
  const std::string& campaign_id = ctx.path_param("campaign_id");
  if (!campaign_exists(campaign_id)) throw http::NotFound(CAMPAIGN_NOT_FOUND_DETAIL);
  const http::UploadedFile* file = http::uploaded_form(ctx).file("file");
  if (!file) throw http::RequestValidationError({{"missing", {"body", "file"}, "Field required", nullptr}});
  // The size flag is tested before the emptiness of the data, so a file over the cap answers 413
  // whatever `data` holds.
  if (file->over_cap) throw http::HttpError(413, FILE_TOO_LARGE_DETAIL);
  if (file->data.empty()) throw http::BadRequest(EMPTY_FILE_DETAIL);

  auto stored = imports::upload_storage::store_upload(file->data, file->filename.empty() ? "prospects.xlsx"
                                                                                          : file->filename);
  core::ingestion::SheetTable table;
  try {
    table = imports::load_file(stored.path);
  } catch (const std::exception& e) {
    // The client has not been given the token yet, so a file that cannot be parsed is removed
    // here; no later import could name it.
    imports::upload_storage::delete_upload(stored.token);
    throw http::BadRequest(std::string(PARSE_ERROR_PREFIX) + e.what());
  }
  return http::Response::json(preview_json(stored.token, table));
}

http::Response import_prospects(http::RequestContext& ctx, const ImportRequest& body) {
  const std::string& campaign_id = ctx.path_param("campaign_id");
  // The mapping is converted before the campaign is looked up, so a value that is not text answers
  // 422 even for an unknown campaign.
  auto column_map = column_map_from_json(body.column_mapping, "column_mapping");
  if (!campaign_exists(campaign_id)) throw http::NotFound(CAMPAIGN_NOT_FOUND_DETAIL);
  auto path = imports::upload_storage::get_upload_path(body.upload_token);
  if (!path) throw http::NotFound(UNKNOWN_TOKEN_DETAIL);

  imports::ReturnMemoryAfterJob give_back;  // before the rows, so that it runs after they are freed
  core::ingestion::ValidationResult result;
  try {
    result = imports::ingest_file(*path, column_map, body.included_categories, validate_rows);
  } catch (const std::exception& e) {
    // The upload is kept on this failure and on the empty result below, so the client can try
    // another mapping with the same token.
    throw http::BadRequest(std::string(INGEST_ERROR_PREFIX) + e.what());
  }
  give_back.note_rows(result.valid.size() + result.rejected.size());
  // Rejected rows alone are enough to go on: 0 valid and 3 rejected still give a normal answer,
  // with the three listed under `errors`.
  if (result.n_valid == 0 && result.n_rejected == 0) throw http::BadRequest(NOTHING_IMPORTABLE_DETAIL);

  StoredCounts counts =
      db::session_scope([&](db::Session& s) { return store_valid_rows(s, campaign_id, result.valid); });
  // Deleted after the session has ended, so an exception while storing leaves the upload in place
  // for another attempt.
  imports::upload_storage::delete_upload(body.upload_token);

  return http::Response::json(json::object{{"imported", counts.imported},
                                           {"new_contacts", counts.new_contacts},
                                           {"reused_existing", counts.reused_existing},
                                           {"already_in_campaign", counts.already_in_campaign},
                                           {"skipped", result.n_rejected},
                                           {"errors", rejected_rows(result.rejected)}});
}

http::Response add_prospect_manual(http::RequestContext& ctx, const AddProspectRequest& body) {
  const std::string& campaign_id = ctx.path_param("campaign_id");
  const std::string full_name(core::text::strip(body.full_name));
  const std::string company_name(core::text::strip(body.company_name));
  const std::string category(core::text::strip(body.category));
  // Tested after trimming, so a name of white space alone is refused. Company and category may be
  // empty.
  if (full_name.empty()) throw http::BadRequest(NAME_REQUIRED_DETAIL);
  // From here on the address returned by the validator is used for lookup and storage; the error
  // quotes the one typed.
  std::optional<std::string> email = core::ingestion::validate_email_address(body.email);
  if (!email) throw http::BadRequest(std::string(INVALID_EMAIL_PREFIX) + core::text::py_repr(body.email));

  // The campaign check, the search by address, the insert and the link share one session. An
  // exception leaves the lambda before a contact is returned.
  models::Prospect stored = db::session_scope([&](db::Session& s) {
    if (!s.get<models::Campaign>(campaign_id)) throw http::NotFound(CAMPAIGN_NOT_FOUND_DETAIL);
    if (auto found = s.first<models::Prospect>("WHERE email = ?", *email)) {
      if (campaigns::get_link(s, campaign_id, found->id))
        throw http::HttpError(409, "Prospect con email " + *email + " già presente in questa campagna");
      // A known contact is only linked. The name, company, category and role typed in the request
      // are not written over the stored ones.
      campaigns::link(s, campaign_id, found->id, "new");
      return *s.get<models::Prospect>(found->id);
    }
    const std::string role = body.role_from_excel.value_or("");
    models::Prospect p;
    p.campaign_id = campaign_id;
    p.full_name = full_name;
    p.email = *email;
    p.company_name = company_name;
    // The column gets the trimmed role, while `raw_row` keeps it as typed: " Buyer " is stored as
    // "Buyer" here and with its blanks there.
    if (!role.empty()) p.role_from_excel = std::string(core::text::strip(role));
    p.category = category;
    p.raw_row = core::text::json::dumps_spaced_utf8(json::object{{"full_name", full_name},
                                                           {"email", *email},
                                                           {"company_name", company_name},
                                                           {"category", category},
                                                           {"role", role},
                                                           {"_source", "manual"}});
    p.status = "new";
    // The contact goes in before the link that refers to its id. It is then read back, so the
    // answer shows the row as the table holds it.
    s.insert(p);
    campaigns::link(s, campaign_id, p.id, "new");
    return *s.get<models::Prospect>(p.id);
  });
  // 201 also answers the case where an existing contact was reused, since a participation was
  // created.
  return http::Response::json(models::to_json(stored), 201);
}

void add_import_routes(http::Router& r) {
  http::Route& upload = r.post("/{campaign_id}/upload", upload_prospects_file);
  upload.name = "upload_prospects_file";
  upload.upload = http::upload_rules(MAX_UPLOAD_BYTES);
  // The upload handler takes the raw request and no described struct, so its body schema is
  // written by hand. The name "file" must match the one the handler looks up.
  upload.body_schema = [] {
    return boost::json::object{
        {"type", "object"},
        {"properties", boost::json::object{{"file", boost::json::object{{"type", "string"}, {"format", "binary"}}}}},
        {"required", boost::json::array{"file"}}};
  };
  r.post("/{campaign_id}/import", import_prospects).name = "import_prospects";
  r.post("/{campaign_id}/prospects", add_prospect_manual).name = "add_prospect_manual";
}

}  // namespace vokmar::prospects
