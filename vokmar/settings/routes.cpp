// The settings routes. Every write of the settings file goes through write_env_file and is
// followed by invalidate_caches, so the next request sees it without a restart.
#include "vokmar/settings/routes.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include <boost/json.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/company_profile/profile.h"
#include "vokmar/config/local_server.h"
#include "vokmar/config/paths.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/llm/models.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/runtime_env.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/local_url.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/persona/sender_profile.h"
#include "vokmar/settings/env_store.h"
#include "vokmar/settings/gmail_consent.h"
#include "vokmar/settings/records.h"
#include "vokmar/settings/usage.h"

namespace vokmar::settings {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace log = core::log;
namespace text = core::text;
using core::settings_file::MASK_PREFIX;
using http::HttpError;
using http::RequestContext;

namespace {

// The map stays a raw JSON object so that update_env can check each member itself and name the
// offending key; a typed map of texts would leave that to the body decoder.
struct UpdateEnvRequest {
  json::object updates;
};
BOOST_DESCRIBE_STRUCT(UpdateEnvRequest, (), (updates))

template <std::size_t N>
bool among(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The keys this build may show and change, in the order of EDITABLE_KEYS: all 13 in a developer
// build, otherwise only the three consumer ones. read_env and update_env both take their list from
// here, so a key that is not shown cannot be written either.
std::vector<std::string> editable_keys() {
  std::vector<std::string> keys;
  for (std::string_view k : EDITABLE_KEYS)
    if (is_dev_build() || among(CONSUMER_EDITABLE_KEYS, k)) keys.emplace_back(k);
  return keys;
}

json::array to_array(const std::vector<std::string>& items) {
  json::array out;
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

log::List to_log_list(const std::vector<std::string>& items) {
  log::List out;
  for (const std::string& s : items) out.emplace_back(s);
  return out;
}

// ---- settings file -------------------------------------------------------------------------

json::value read_env(const fs::path& env_path) {
  // The file is parsed at each request rather than taken from the cached settings, so an edit made
  // by hand shows at once.
  const std::map<std::string, std::string> entries = read_env_file(env_path);
  json::object values;
  for (const std::string& key : editable_keys()) {
    // A key absent from the file is still answered, as "", so the client gets the same set of
    // members whatever the file holds.
    auto it = entries.find(key);
    // A value the editor wrote between quotes shows as the value itself.
    const std::string value = it == entries.end() ? "" : core::settings_file::unquote_value(it->second);
    // Masking comes after the quotes are removed, so it works on the value itself. The mask also
    // matters on the way back: update_env recognises MASK_PREFIX and leaves such a key alone.
    values[key] = among(SENSITIVE_KEYS, key) ? core::settings_file::mask(value) : value;
  }
  // With the error_code overload a failed check gives false instead of throwing, and the values
  // already read are still answered.
  std::error_code ec;
  const bool exists = fs::exists(env_path, ec);
  return json::object{{"values", std::move(values)}, {"env_file_exists", exists}};
}

// Runs in a fixed order: types checked, keys sorted into accepted, masked and unknown, accepted
// ones written, caches dropped. A request may be partly applied; the two skipped lists tell the
// client which keys were left out.
json::value update_env(const fs::path& env_path, const UpdateEnvRequest& req) {
  std::vector<http::ValidationIssue> issues;
  // All the wrong members are gathered before throwing, so one answer reports them all. The
  // get_string call in the next loop relies on this check having passed for every member.
  for (const auto& member : req.updates)
    if (!member.value().is_string())
      issues.push_back({"string_type", json::array{"body", "updates", member.key()}, "Input should be a valid string",
                        http::bounded_input(member.value())});
  if (!issues.empty()) throw http::RequestValidationError(std::move(issues));
  // Only an empty object is refused here. A request whose keys are all skipped is no error and
  // gets "updated": 0 further down.
  if (req.updates.empty()) throw HttpError(400, NO_KEYS_DETAIL);

  const std::vector<std::string> keys = editable_keys();
  Updates accepted;
  std::vector<std::string> skipped_masked, skipped_unknown;
  for (const auto& member : req.updates) {
    const std::string key(member.key());
    const std::string_view value = member.value().get_string();
    // The key is tested before the value, so a masked value under a key this build does not edit
    // is listed as unknown. The mask test covers all keys and looks anywhere in the value: a
    // screen that sends back what read_env showed must not overwrite the stored secret with its
    // mask.
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      skipped_unknown.push_back(key);
    else if (value.find(MASK_PREFIX) != std::string_view::npos)
      skipped_masked.push_back(key);
    else
      accepted.emplace_back(key, std::string(text::strip(value)));
  }
  // Returning here leaves both the file and the caches untouched; this answer has no
  // "updated_keys" member.
  if (accepted.empty())
    return json::object{{"updated", 0}, {"skipped_masked", to_array(skipped_masked)},
                        {"skipped_unknown", to_array(skipped_unknown)}};

  // A value the settings loader cannot read back or convert would fail every later settings read.
  try {
    write_env_file(env_path, accepted);
  } catch (const EnvValueError& e) {
    // The client gets the store's own message. Other exceptions pass through unchanged.
    throw HttpError(400, e.what());
  }
  // This must follow the write: caches dropped earlier could be filled again from the old file by
  // a request arriving in between.
  invalidate_caches();

  std::vector<std::string> written;
  // Only the key names are collected, for the log and the answer, because the values can be
  // secrets.
  for (const auto& [key, value] : accepted) written.push_back(key);
  log::info("settings.env.updated", {{"keys", to_log_list(written)},
                                     {"skipped_masked", skipped_masked.size()},
                                     {"skipped_unknown", skipped_unknown.size()}});
  // The count covers every accepted key, including one whose new value equals the old. For
  // example, one plain value, one masked and one unknown key give 1, with one name in each of the
  // three lists.
  return json::object{{"updated", written.size()},
                      {"updated_keys", to_array(written)},
                      {"skipped_masked", to_array(skipped_masked)},
                      {"skipped_unknown", to_array(skipped_unknown)}};
}

// ---- tracking and models -------------------------------------------------------------------

json::value read_tracking_health() {
  const std::string url = effective_tracking_base_url(get_settings());
  const bool local = core::url::url_is_local(url);
  std::string reason;
  // The reason doubles as the availability flag: tracking counts as available only while it stays
  // empty. A frozen build sets a reason for local and public addresses alike, so it never reports
  // tracking as available; otherwise only a local address does, and a public one leaves the reason
  // empty.
  if (core::is_frozen())
    reason = local ? "local_receiver" : "public_url_local_receiver";
  else if (local)
    reason = "local_url";
  return json::object{{"tracking_base_url", url}, {"open_tracking_available", reason.empty()}, {"reason", reason}};
}

json::value read_llm_models() {
  // The build is checked before anything is read, so other builds learn neither the catalogue nor
  // the current model.
  if (!is_dev_build()) throw HttpError(403, MODEL_SELECTOR_DEV_ONLY);
  const Settings& s = get_settings();
  json::array models;
  for (const core::llm::LlmModelOption& m : core::llm::LLM_MODEL_CATALOG)
    models.push_back(json::object{{"model_id", m.model_id},
                                  {"label", m.label},
                                  {"note", m.note},
                                  {"bedrock_eu", core::llm::bedrock_eu_value(m.bedrock_eu)}});
  // Gateway mode is derived, not stored: it is true exactly when no provider key is set.
  return json::object{
      {"models", std::move(models)}, {"current", s.llm_model_generation}, {"gateway_mode", s.llm_provider_api_key.empty()}};
}

// ---- sending limits ------------------------------------------------------------------------

json::value update_usage(const fs::path& env_path, const UsageConfigRequest& req) {
  // The whole request is checked before the file is touched. A bad window or zone leaves this call
  // as an http 400 and none of the seven settings changes.
  const Updates updates = usage_updates(req);
  try {
    write_env_file(env_path, updates);
  } catch (const EnvValueError& e) {
    throw HttpError(400, e.what());
  }
  invalidate_caches();
  log::info("settings.usage.updated", {});
  // The answer is built from the settings loaded after the caches were dropped, not from the
  // request. Before invalidate_caches it could still show the previous limits.
  return usage_answer(get_settings());
}

// ---- profiles ------------------------------------------------------------------------------

// 404 "Utente non trovato" when the caller is restricted to another operator.
void require_user_reach(RequestContext& ctx, const std::string& user_id) {
  // No scope means an unrestricted caller, who passes for any user id. This must run before a
  // profile is read or written, as both sender profile handlers do.
  const std::optional<std::string> scope = access::member_scope_user_id(ctx);
  if (scope && *scope != user_id) throw HttpError(404, USER_NOT_FOUND);
}

json::value company_answer(const models::CompanyProfile& p) {
  return json::object{{"company_name", p.company_name}, {"tagline", p.tagline}, {"website", p.website}};
}

json::value update_company_profile(const CompanyProfileRequest& req) {
  // The answer is built from what the save returns, not from the request, so the client sees the
  // stored form. The log gets only whether a name is set.
  const models::CompanyProfile stored =
      company_profile::save_company_profile(req.company_name, req.tagline, req.website);
  log::info("settings.company_profile.updated", {{"has_name", !stored.company_name.empty()}});
  return company_answer(stored);
}

json::value sender_profile_fields(const std::string& user_id) {
  // An operator without a profile is no error: the answer has the same members with empty texts,
  // so the client can show a blank form.
  const std::optional<models::SenderProfile> p = persona::get_sender_profile(user_id);
  if (!p)
    return json::object{{"user_id", user_id}, {"first_name", ""}, {"last_name", ""}, {"grammatical_gender", ""},
                        {"role_title", ""}};
  return json::object{{"user_id", user_id},
                      {"first_name", p->first_name},
                      {"last_name", p->last_name},
                      {"grammatical_gender", p->grammatical_gender},
                      {"role_title", p->role_title}};
}

json::value read_sender_profile(RequestContext& ctx) {
  const std::optional<std::string> user_id = ctx.query("user_id");
  // A missing parameter is reported as a validation error, like the wrong types in update_env, and
  // before the reach check, which needs the id.
  if (!user_id)
    throw http::RequestValidationError({{"missing", {"query", "user_id"}, "Field required", nullptr}});
  require_user_reach(ctx, *user_id);
  return sender_profile_fields(*user_id);
}

json::value update_sender_profile(RequestContext& ctx, const SenderProfileRequest& req) {
  // Reach comes first, so a restricted caller gets the 404 for another operator even when the
  // gender is invalid as well.
  require_user_reach(ctx, req.user_id);
  // Compared and stored trimmed and in lower case: " Femminile " becomes "femminile" and passes.
  // An empty text is allowed and means no gender is set.
  const std::string gender = text::lower(text::strip(req.grammatical_gender));
  if (gender != "" && gender != "femminile" && gender != "maschile" && gender != "neutro")
    throw HttpError(422, BAD_GENDER_DETAIL);
  const std::string first(text::strip(req.first_name));
  const std::string last(text::strip(req.last_name));
  const std::string role(text::strip(req.role_title));
  persona::upsert_sender_profile(req.user_id, first, last, gender, role);
  // Names and role stay out of the log; only flags say whether they were filled in.
  log::info("settings.sender_profile.updated", {{"user_id", log::user_text(req.user_id)},
                                                {"has_name", !first.empty() || !last.empty()},
                                                {"gender_set", !gender.empty()}});
  // The profile is read back after the save, so the answer shows what the store holds.
  return sender_profile_fields(req.user_id);
}

// ---- records -------------------------------------------------------------------------------

// The two consent records: a read error answers 503 (the client retries), content that cannot
// be understood counts as nothing recorded, and a failed write answers 503.
struct ConsentRecord {
  // File name relative to the data root.
  const char* file;
  const char* area;  // log event prefix: settings.<area>.*
  // Texts the client receives as the detail of the 503, one for reading and one for writing.
  const char* read_failed;
  const char* write_failed;
};

const ConsentRecord EULA{EULA_FILE, "eula", EULA_READ_FAILED, EULA_WRITE_FAILED};
const ConsentRecord WELCOME{WELCOME_FILE, "welcome", WELCOME_READ_FAILED, WELCOME_WRITE_FAILED};

// The record's object, or an empty one when nothing usable is recorded.
json::object read_consent(const ConsentRecord& record) {
  RecordRead read;
  try {
    // read_record reports its failures through the state, while a filesystem_error thrown in this
    // expression is turned into the same unreadable state, so both end in one log event and one
    // 503.
    read = read_record(paths::data_root() / record.file);
  } catch (const fs::filesystem_error& e) {
    read.state = RecordRead::State::unreadable;
    read.error = e.what();
  }
  switch (read.state) {
    case RecordRead::State::missing:
      return {};
    case RecordRead::State::unreadable:
      log::warning(std::string("settings.") + record.area + ".read_failed", {{"error", read.error}});
      // Returning an empty object here would look like an agreement never accepted, and a passing
      // disk error would put the question to the user again.
      throw HttpError(503, record.read_failed);
    case RecordRead::State::corrupt:
      // Only the size is logged, not the content. The file stays as it is until the next
      // acceptance replaces it.
      log::warning(std::string("settings.") + record.area + ".corrupt_state_file", {{"size", read.size}});
      return {};
    case RecordRead::State::object:
      break;
  }
  // The move is needed to avoid a copy: a member of a local variable is not moved implicitly on
  // return.
  return std::move(read.object);
}

void write_consent(const ConsentRecord& record, const json::object& value) {
  try {
    // On failure the exception leaves the calling handler, so an acceptance is logged and
    // confirmed only once it is on disk.
    write_json_atomic(paths::data_root() / record.file, value);
  } catch (const fs::filesystem_error& e) {
    log::warning(std::string("settings.") + record.area + ".write_failed", {{"error", std::string(e.what())}});
    throw HttpError(503, record.write_failed);
  }
}

// Unlike the consent records, every failure here ends as version "" without a log entry or an
// error status: a missing, unreadable or corrupt file and a thrown filesystem_error are answered
// alike.
json::value get_whats_new_seen() {
  try {
    RecordRead read = read_record(paths::data_root() / WHATS_NEW_FILE);
    if (read.state == RecordRead::State::object) return json::object{{"version", text_member(read.object, "version")}};
  } catch (const fs::filesystem_error&) {
  }
  return json::object{{"version", ""}};
}

}  // namespace

http::Router router() {
  // Fixed for the life of the router: the working directory may change later, the file does not.
  const fs::path env_path = paths::env_path();
  http::Router r;
  r.get("/gmail/oauth/status", gmail_oauth_status).name = "gmail_oauth_status";
  r.get("/gmail/oauth/start", gmail_oauth_start).name = "gmail_oauth_start";
  r.get("/gmail/oauth/callback", gmail_oauth_callback).name = "gmail_oauth_callback";
  r.get("/tracking-health", [](RequestContext&) { return read_tracking_health(); }).name = "read_tracking_health";
  r.get("/llm-models", [](RequestContext&) { return read_llm_models(); }).name = "read_llm_models";
  // The path is captured by copy, since the handler runs long after this function's local variable
  // is gone.
  r.get("/env", [env_path](RequestContext&) { return read_env(env_path); }).name = "read_env";
  r.put("/env", [env_path](RequestContext&, const UpdateEnvRequest& req) { return update_env(env_path, req); })
      .name = "update_env";
  r.get("/usage", [](RequestContext&) { return json::value(usage_answer(get_settings())); }).name = "read_usage";
  r.put("/usage", [env_path](RequestContext&, const UsageConfigRequest& req) { return update_usage(env_path, req); })
      .name = "update_usage";
  r.get("/company-profile", [](RequestContext&) { return company_answer(company_profile::get_company_profile()); })
      .name = "read_company_profile";
  r.put("/company-profile",
        [](RequestContext&, const CompanyProfileRequest& req) { return update_company_profile(req); })
      .name = "update_company_profile";
  r.get("/sender-profile", [](RequestContext& ctx) { return read_sender_profile(ctx); }).name = "read_sender_profile";
  r.put("/sender-profile",
        [](RequestContext& ctx, const SenderProfileRequest& req) { return update_sender_profile(ctx, req); })
      .name = "update_sender_profile";

  r.get("/eula-acceptance", [](RequestContext&) {
     return json::value(json::object{{"version", text_member(read_consent(EULA), "version")}});
   }).name = "get_eula_acceptance";
  r.post("/eula-acceptance", [](RequestContext&, const EulaAcceptance& req) {
     write_consent(EULA, json::object{{"version", req.version}});
     log::info("settings.eula.accepted", {{"version", log::user_text(req.version)}});
     return json::value(json::object{{"version", req.version}});
   }).name = "set_eula_acceptance";
  r.get("/welcome-acceptance", [](RequestContext&) {
     // The record needs a name of its own: the pointer taken next points into it and would dangle
     // if it came from a temporary.
     const json::object record = read_consent(WELCOME);
     const json::value* accepted = record.if_contains("accepted");
     // An absent member counts as not accepted, and a present one goes by its truth value, so a
     // stored 1 reads as true.
     return json::value(json::object{{"accepted", accepted && truthy(*accepted)}});
   }).name = "get_welcome_acceptance";
  r.post("/welcome-acceptance", [](RequestContext&, const WelcomeAcceptance& req) {
     // The flag is stored as sent, so a later post of false withdraws an earlier true.
     write_consent(WELCOME, json::object{{"accepted", req.accepted}});
     log::info("settings.welcome.accepted", {{"accepted", req.accepted}});
     return json::value(json::object{{"accepted", req.accepted}});
   }).name = "set_welcome_acceptance";
  r.get("/whats-new-seen", [](RequestContext&) { return get_whats_new_seen(); }).name = "get_whats_new_seen";
  r.post("/whats-new-seen", [](RequestContext&, const WhatsNewSeen& req) {
     // The version is stored as sent, without comparing it with the one on file; the last post
     // wins.
     write_json_atomic(paths::data_root() / WHATS_NEW_FILE, json::object{{"version", req.version}});
     log::info("settings.whats_new.seen", {{"version", log::user_text(req.version)}});
     return json::value(json::object{{"version", req.version}});
   }).name = "set_whats_new_seen";
  return r;
}

}  // namespace vokmar::settings
