// Writing-style routes. Samples and guides belong to the operator in their user_id; a caller
// restricted to one operator reaches only that operator's, and anything else answers as missing.
#include "vokmar/style/routes.h"

#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/core/text/email_extract.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/http/upload.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/models/users.h"
#include "vokmar/style/analysis.h"
#include "vokmar/style/analyzer.h"

namespace vokmar::style {

namespace asio = boost::asio;
namespace json = boost::json;
namespace log = core::log;
using http::HttpError;
using http::RequestContext;
using models::StyleSample;
using models::User;

// Both ways of adding a sample refuse with this text. The number comes from MAX_SAMPLES, so it
// follows the limit.
std::string too_many_samples_detail() {
  return "Massimo " + std::to_string(MAX_SAMPLES) +
         " campioni per operatore. Elimina uno prima di aggiungerne altri.";
}

namespace {

// The `user_id` query parameter: 422 when absent, 400 when empty.
std::string query_user_id(const RequestContext& ctx) {
  std::optional<std::string> user_id = ctx.query("user_id");
  if (!user_id)
    throw http::RequestValidationError({{"missing", {"query", "user_id"}, "Field required", nullptr}});
  if (user_id->empty()) throw HttpError(400, USER_ID_REQUIRED);
  return *user_id;
}

// 404 "Utente non trovato" when the caller is restricted to another operator. Blocking.
void require_user_reach(RequestContext& ctx, const std::string& user_id) {
  const std::optional<std::string> scope = access::member_scope_user_id(ctx);
  if (scope && *scope != user_id) throw HttpError(404, USER_NOT_FOUND);
}

std::string iso(const core::DateTime& instant) { return core::isoformat(models::utc_out(instant)); }

json::value list_samples(RequestContext& ctx) {
  const std::string user_id = query_user_id(ctx);
  require_user_reach(ctx, user_id);
  // Oldest first, the order in which the analysis numbers them. No user row is looked up, so an id
  // without samples gives an empty list and count 0, not a 404.
  auto rows = db::read_scope(
      [&](db::Session& s) { return s.select<StyleSample>("WHERE user_id = ? ORDER BY created_at ASC", user_id); });
  json::array samples;
  // The body is an optional column; both adding routes set it to non-empty text, which is what the
  // dereference relies on.
  for (const StyleSample& r : rows)
    samples.push_back(json::object{
        {"id", r.id}, {"subject", r.subject}, {"body", *r.body}, {"created_at", iso(r.created_at)}});
  return json::object{{"samples", std::move(samples)},
                      {"count", rows.size()},
                      {"min_samples", MIN_SAMPLES},
                      {"max_samples", MAX_SAMPLES}};
}

http::Response add_sample(RequestContext& ctx, const AddSampleRequest& req) {
  if (req.user_id.empty()) throw HttpError(400, USER_ID_REQUIRED);
  require_user_reach(ctx, req.user_id);
  const std::string body(core::text::strip(req.body));
  if (body.empty()) throw HttpError(400, EMPTY_BODY);

  // The count and the insert share one write unit (BEGIN IMMEDIATE): concurrent adds queue up
  // behind each other, so the cap holds.
  StyleSample stored = db::session_scope([&](db::Session& s) {
    // The new row is not counted yet, hence >=: with 9 stored the insert makes 10, with 10 it is
    // refused.
    if (s.count<StyleSample>("WHERE user_id = ?", req.user_id) >= static_cast<std::int64_t>(MAX_SAMPLES))
      throw HttpError(400, too_many_samples_detail());
    StyleSample sample;
    sample.user_id = req.user_id;
    sample.subject = std::string(core::text::strip(req.subject));
    sample.body = body;
    s.insert(sample);
    return s.get<StyleSample>(sample.id).value();
  });
  log::info("style.sample.added", {{"user_id", log::user_text(req.user_id)}});
  return http::Response::json(
      json::object{{"id", stored.id}, {"subject", stored.subject}, {"created_at", iso(stored.created_at)}}, 201);
}

// Size and emptiness come from what the server kept of the file part (at most the cap plus one
// byte); the extraction and the unit of work run on the worker pool.
asio::awaitable<http::Response> upload_sample(RequestContext& ctx) {
  const http::UploadedForm& form = http::uploaded_form(ctx);
  const http::UploadedFile& file = *form.file("file");  // present: a required file field
  const std::optional<std::string> field = form.field("user_id");
  if (!field) {
    // A file over the cap stops the reading: a field sent after it was never read.
    if (form.cut_short) throw HttpError(400, FILE_TOO_LARGE);
    throw http::RequestValidationError({{"missing", {"body", "user_id"}, "Field required", nullptr}});
  }
  const std::string user_id = *field;
  if (user_id.empty()) throw HttpError(400, USER_ID_REQUIRED);
  // Capturing by reference works because the coroutine waits for the call: its frame, and user_id
  // in it, stays alive until the worker is done.
  auto reach = [&ctx, &user_id] { require_user_reach(ctx, user_id); };
  // Comes before the checks on the file itself, so a caller who may not reach this operator gets
  // the 404 whatever the file holds.
  co_await runtime::run_blocking(reach);
  if (file.data.empty()) throw HttpError(400, EMPTY_FILE);
  if (file.over_cap || file.data.size() > MAX_EMAIL_BYTES) throw HttpError(400, FILE_TOO_LARGE);

  auto store = [&file, &user_id] {
    // Done before the write unit opens, so a slow extraction does not keep other writers waiting.
    core::text::email_extract::ExtractedText text = core::text::email_extract::extract_email_text(file.filename, file.data);
    const std::string body(core::text::strip(text.body));
    if (body.empty()) throw HttpError(400, NO_TEXT);
    // Cut first, then trimmed: leading blanks count towards the 200 code points, and a blank left
    // at the cut is removed. A subject of 5 spaces and 300 letters keeps 195 letters.
    const std::string subject(core::text::strip(core::text::head(text.subject, MAX_SUBJECT_CHARS)));
    return db::session_scope([&](db::Session& s) {
      if (s.count<StyleSample>("WHERE user_id = ?", user_id) >= static_cast<std::int64_t>(MAX_SAMPLES))
        throw HttpError(400, too_many_samples_detail());
      StyleSample sample;
      sample.user_id = user_id;
      sample.subject = subject;
      sample.body = body;
      s.insert(sample);
      return s.get<StyleSample>(sample.id).value();
    });
  };
  const StyleSample stored = co_await runtime::run_blocking(store);
  log::info("style.sample.uploaded",
            {{"user_id", log::user_text(user_id)},
             {"filename", file.filename.empty() ? log::Value(nullptr) : log::user_text(file.filename)}});
  // Unlike in add_sample, the reply carries the body, since the client sent a file and has not
  // seen the text taken from it.
  co_return http::Response::json(json::object{{"id", stored.id},
                                              {"subject", stored.subject},
                                              {"body", *stored.body},
                                              {"created_at", iso(stored.created_at)}},
                                 201);
}

http::Response remove_sample(RequestContext& ctx) {
  const std::string& sample_id = ctx.path_param("sample_id");
  const std::optional<std::string> scope = access::member_scope_user_id(ctx);
  db::session_scope([&](db::Session& s) {
    auto sample = s.get<StyleSample>(sample_id);
    // A missing sample and one of another operator give the same answer. The order of the tests
    // matters: the sample is dereferenced only once it is known to exist.
    if (!sample || (scope && *scope != *sample->user_id)) throw HttpError(404, SAMPLE_NOT_FOUND);
    s.remove(*sample);
  });
  log::info("style.sample.removed", {{"sample_id", sample_id}});
  http::Response r;
  r.status = 204;
  return r;
}

json::value get_summary(RequestContext& ctx) {
  const std::string user_id = query_user_id(ctx);
  require_user_reach(ctx, user_id);
  auto user = db::read_scope([&](db::Session& s) { return s.get<User>(user_id); });
  if (!user) throw HttpError(404, USER_NOT_FOUND);
  return json::object{{"summary", user->writing_style_summary.value_or("")}};
}

json::value update_summary(RequestContext& ctx, const UpdateSummaryRequest& req) {
  if (req.user_id.empty()) throw HttpError(400, USER_ID_REQUIRED);
  require_user_reach(ctx, req.user_id);
  // An empty summary is accepted and clears the guide, whereas an empty sample body is refused.
  const std::string summary(core::text::strip(req.summary));
  // Reading the row and writing it back share one write unit, so no other write can come between
  // them and be lost.
  db::session_scope([&](db::Session& s) {
    auto user = s.get<User>(req.user_id);
    if (!user) throw HttpError(404, USER_NOT_FOUND);
    user->writing_style_summary = summary;
    s.update(*user);
  });
  log::info("style.summary.updated_manual", {{"user_id", log::user_text(req.user_id)}});
  return json::object{{"summary", summary}};
}

asio::awaitable<json::value> start_analysis(RequestContext& ctx) {
  const std::string user_id = query_user_id(ctx);
  // An analysis for nobody would call the model and store nothing.
  auto reach = [&ctx, &user_id] {
    require_user_reach(ctx, user_id);
    // Neither adding route checks for a user row, so samples can exist under an id that has none;
    // having enough samples does not prove that the guide has a place to go.
    const bool known = db::read_scope([&](db::Session& s) { return s.get<User>(user_id).has_value(); });
    if (!known) throw HttpError(404, USER_NOT_FOUND);
  };
  co_await runtime::run_blocking(reach);
  auto count_samples = [&user_id] {
    return db::read_scope([&](db::Session& s) { return s.count<StyleSample>("WHERE user_id = ?", user_id); });
  };
  const std::int64_t count = co_await runtime::run_blocking(count_samples);
  // Tested before begin, so a refusal leaves the status as it was. analyze_style makes its own
  // test of the number later, which matters if samples are removed in between.
  if (count < static_cast<std::int64_t>(MIN_SAMPLES))
    throw HttpError(400, "Servono almeno " + std::to_string(MIN_SAMPLES) +
                             " campioni per avviare l'analisi (hai: " + std::to_string(count) + ")");
  // begin claims the run for this user. When one is already under way the answer is again a
  // running status rather than an error, and no second analysis is scheduled.
  if (!analysis_status().begin(user_id))
    co_return json::object{{"status", STATUS_RUNNING}, {"message", ANALYSIS_ALREADY_RUNNING}};
  // Awaiting the executor only fetches it and does not suspend, so the scheduling follows the
  // claim at once. The reply goes out without waiting for the guide; the client learns the outcome
  // from get_analysis_status.
  schedule_analysis(co_await asio::this_coro::executor, user_id);
  log::info("style.analyze.background.started", {{"user_id", log::user_text(user_id)}});
  co_return json::object{{"status", STATUS_RUNNING}, {"message", ANALYSIS_STARTED}};
}

json::value get_analysis_status(RequestContext& ctx) {
  const std::string user_id = query_user_id(ctx);
  require_user_reach(ctx, user_id);
  // Entries are plain strings: a running or done mark, or an error text behind a prefix. A user
  // without an entry reads as idle.
  const std::string entry = analysis_status().get(user_id).value_or("idle");
  if (entry == "idle" || entry == STATUS_RUNNING || entry == STATUS_DONE) return json::object{{"status", entry}};
  std::string_view message = entry;
  // An entry without the prefix is passed on whole as the message. `message` only views `entry`,
  // so `entry` has to live until the JSON object has copied the text.
  if (message.starts_with(STATUS_ERROR_PREFIX)) message.remove_prefix(std::string_view(STATUS_ERROR_PREFIX).size());
  return json::object{{"status", "error"}, {"message", message}};
}

}  // namespace

http::Router router() {
  http::Router r;
  r.get("", list_samples).name = "list_samples";
  r.post("", add_sample).name = "add_sample";
  http::Route& upload = r.post("/upload", upload_sample);
  upload.name = "upload_sample";
  // The same cap as in the size test of upload_sample; the two have to change together, along with
  // the text of FILE_TOO_LARGE.
  upload.upload = http::upload_rules(MAX_EMAIL_BYTES);
  // The only path with a parameter and the only DELETE, so it cannot catch the GET, PUT or POST
  // requests for the fixed paths.
  r.del("/{sample_id}", remove_sample).name = "remove_sample";
  r.get("/summary", get_summary).name = "get_summary";
  r.put("/summary", update_summary).name = "update_summary";
  r.post("/analyze", start_analysis).name = "start_analysis";
  r.get("/analyze/status", get_analysis_status).name = "get_analysis_status";
  return r;
}

}  // namespace vokmar::style
