/*
 * Serves the send endpoints of a campaign: the queue, configuration and status views, start,
 * resume, stop and dequeue, and the event stream. A start reserves the campaign in send_state,
 * runs its checks on a worker thread, opens a run row unless it is a dry run, and hands over to
 * start_send_run. The views combine what the database holds with the live state that send_state
 * keeps for the campaign. Refusals are thrown as HttpError, with texts meant for the operator.
 */
#include "vokmar/sending/routes.h"

#include <set>

#include <boost/asio/this_coro.hpp>

#include "vokmar/access/rules.h"
#include "vokmar/campaigns/participation.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/http/broadcaster.h"
#include "vokmar/http/event_stream.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/models/campaigns.h"
#include "vokmar/models/research.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/sending/outcome_records.h"
#include "vokmar/sending/policy.h"
#include "vokmar/sending/runs.h"
#include "vokmar/sending/send_runner.h"
#include "vokmar/sending/send_state.h"
#include "vokmar/sending/throttle.h"
#include "vokmar/settings/gmail_consent.h"

namespace vokmar::sending {

namespace asio = boost::asio;
namespace json = boost::json;
namespace log = core::log;
using http::HttpError;
using http::RequestContext;
using http::Response;
using runtime::run_blocking;

namespace {

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of UTF-8
// characters stay as they are: "Gmail" becomes "gmail".
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string iso_with_offset(const core::sending::LocalInstant& at) {
  return core::isoformat(core::DateTime{at.wall, at.offset()});
}

json::value nullable(const std::optional<std::string>& s) { return s ? json::value(*s) : json::value(nullptr); }

// The status answer when send_state knows nothing of the campaign: zero counts and nulls instead
// of a 404.
json::object idle_status() {
  return json::object{{"run_id", nullptr}, {"running", false}, {"started_at", nullptr},       {"total", 0},
                      {"sent", 0},         {"skipped_throttle", 0}, {"failed", 0}, {"last_event", nullptr}};
}

// --- read views (worker threads) ---

json::value send_queue(RequestContext& ctx) {
  const std::string campaign_id = ctx.path_param("campaign_id");
  struct Read {
    std::string sender_account_id;
    std::vector<models::Draft> drafts;
    std::map<std::string, models::Prospect> prospects;
    std::map<std::string, Hold> holds;  // of the drafts shown, by draft id
    std::int64_t pending = 0;
  };
  // All rows are copied into Read within one scope, so the code after it works without a session.
  Read r = db::read_scope([&](db::Session& s) {
    Read out;
    const auto campaign = s.get<models::Campaign>(campaign_id);
    if (!campaign) throw HttpError(404, SEND_CAMPAIGN_NOT_FOUND);
    out.sender_account_id = campaign->sender_account_id.get();
    out.drafts = campaigns::sendable_approved_drafts(s, campaign_id);
    // Pending counts contacts, not drafts: two drafts for the same prospect add 1 here but can
    // give two items below. It covers the whole queue, while the items stop at QUEUE_ITEMS_MAX.
    std::set<std::string> distinct;
    for (const auto& d : out.drafts) distinct.insert(d.prospect_id.get());
    out.pending = static_cast<std::int64_t>(distinct.size());
    if (!distinct.empty())
      for (auto& p : s.select_in<models::Prospect>("id", std::vector<std::string>(distinct.begin(), distinct.end())))
        out.prospects.emplace(p.id, std::move(p));
    // A hold outlives the run that found it: the send records say which drafts wait for the
    // operator, also after a restart.
    const std::vector<models::Draft> shown(out.drafts.begin(),
                                           out.drafts.begin() + std::min(out.drafts.size(), QUEUE_ITEMS_MAX));
    out.holds = send_holds(s, campaign_id, shown);
    return out;
  });
  const std::int64_t sent_today = count_sent_today(r.sender_account_id);
  const std::int64_t cap = daily_cap_for(r.sender_account_id);
  const bool window_open = in_send_window();
  // A next start is given only while the window is closed; null means that sending is possible now
  // as far as the window goes.
  const json::value next_send_at = window_open ? json::value(nullptr) : json::value(iso_with_offset(next_window_start()));
  const auto state = send_state::get(campaign_id);
  // Live statuses are keyed by prospect id, while the holds are keyed by draft id. Without a state
  // the map is empty and the holds alone decide.
  const std::map<std::string, SendItemStatus> statuses = state ? state->item_statuses() : std::map<std::string, SendItemStatus>{};

  json::array items;
  const std::size_t shown = std::min(r.drafts.size(), QUEUE_ITEMS_MAX);
  for (std::size_t i = 0; i < shown; ++i) {
    const models::Draft& d = r.drafts[i];
    const auto p = r.prospects.find(d.prospect_id.get());
    // A draft whose prospect row was not found gives no item, though its contact is still counted
    // in approved_pending.
    if (p == r.prospects.end()) continue;
    const auto st = statuses.find(d.prospect_id.get());
    std::string status = "queued";
    json::value error = nullptr;
    // What the live state says of a contact wins over a hold from the send records. A held draft
    // without a live status is shown as "failed" with the hold's text, so that it does not look
    // like one still waiting its turn.
    if (st != statuses.end()) {
      status = st->second.status;
      error = nullable(st->second.message);
    } else if (const auto hold = r.holds.find(d.id); hold != r.holds.end() && hold->second != Hold::none) {
      status = "failed";
      error = json::value(std::string(hold_text(hold->second)));
    }
    items.push_back(json::object{
        {"prospect_id", p->second.id},
        {"draft_id", d.id},
        {"full_name", p->second.full_name.get()},
        {"email", p->second.email.get()},
        {"company", p->second.company_name},
        {"status", std::move(status)},
        {"scheduled_for", nullptr},
        {"sent_at", nullptr},
        {"error", std::move(error)}});
  }
  json::value interrupted = nullptr;
  // An interrupted run is reported only while contacts are pending and no run is active, that is,
  // when there is something to resume.
  if (r.pending > 0 && !send_state::is_running(campaign_id))
    if (const auto run = last_interrupted_run(campaign_id))
      interrupted = json::object{{"run_id", run->id},
                                 {"started_at", core::isoformat(core::ensure_utc(run->started_at))},
                                 {"origin", run->origin}};
  // The remaining cap stops at zero: with a cap of 50 lowered after 53 mails had gone out, the
  // answer is 0 and not -3.
  return json::object{{"approved_pending", r.pending},
                      {"sending", send_state::is_running(campaign_id)},
                      {"sent_today", sent_today},
                      {"remaining_daily_cap", std::max<std::int64_t>(0, cap - sent_today)},
                      {"next_send_at", next_send_at},
                      {"window_open", window_open},
                      {"run_id", state ? json::value(state->run_id) : json::value(nullptr)},
                      {"interrupted_run", interrupted},
                      {"items", std::move(items)}};
}

json::value send_config(RequestContext& ctx) {
  const std::string campaign_id = ctx.path_param("campaign_id");
  // A missing campaign is a 404, but a missing sender account is not: the configuration is still
  // answered, with null for the sender's address and name.
  const auto [sender_account_id, account] = db::read_scope([&](db::Session& s) {
    const auto campaign = s.get<models::Campaign>(campaign_id);
    if (!campaign) throw HttpError(404, SEND_CAMPAIGN_NOT_FOUND);
    std::string id = campaign->sender_account_id.get();
    return std::make_pair(id, s.get<models::SenderAccount>(id));
  });
  const Settings& settings = get_settings();
  json::array days;
  const auto allowed = allowed_weekdays();
  // Going from 0 to 6 gives the days in ascending order: if 4 and 0 are allowed, the list is [0,
  // 4].
  for (int d = 0; d < 7; ++d)
    if (allowed.contains(d)) days.push_back(d);
  return json::object{{"daily_cap", daily_cap_for(sender_account_id)},
                      {"min_interval_seconds", effective_min_interval()},
                      {"jitter_seconds", settings.send_jitter_seconds},
                      {"window_start", settings.send_window_start},
                      {"window_end", settings.send_window_end},
                      {"timezone", settings.send_timezone},
                      {"send_days", std::move(days)},
                      {"sender_email", account ? json::value(account->mailbox_email.get()) : json::value(nullptr)},
                      {"sender_display", account ? json::value(account->display_name.get()) : json::value(nullptr)}};
}

json::value send_status(RequestContext& ctx) {
  const auto state = send_state::get(ctx.path_param("campaign_id"));
  return state ? state->to_status_dict() : idle_status();
}

// --- control (event loop) ---

StartSendRequest read_start_body(const RequestContext& ctx) {
  // An empty body and a JSON null both mean a start with the default options; anything else must
  // parse and fit StartSendRequest. The empty case is tested first, as it is not valid JSON.
  if (ctx.body_text().empty()) return StartSendRequest{};
  const auto ct = ctx.header("Content-Type");
  const json::value body = http::parse_json_body(ctx.body_text(), ct ? *ct : std::string_view{});
  if (body.is_null()) return StartSendRequest{};
  return http::from_json<StartSendRequest>(body);
}

// What the checks hand to the start. total counts sendable drafts, and run_row_id stays empty for
// a dry run, which gets no run row.
struct Checked {
  std::int64_t total = 0;
  std::string actor;
  std::optional<std::string> run_row_id;
};

// Checks 4 to 9 of a start, on a worker thread; every refusal comes before the run's row.
Checked check_and_open(RequestContext& ctx, const std::string& campaign_id, const StartSendRequest& body) {
  struct Read {
    std::string sender_account_id;
    std::string creator;
    std::int64_t total = 0;
    bool any_approved = false;
  };
  const Read r = db::read_scope([&](db::Session& s) {
    const auto campaign = s.get<models::Campaign>(campaign_id);
    if (!campaign) throw HttpError(404, SEND_CAMPAIGN_NOT_FOUND);
    // Filled by position, so the first two fields of Read must keep their order: both are strings,
    // and swapping them would compile and mix up the account and the creator.
    Read out{campaign->sender_account_id.get(), campaign->created_by_user_id.get()};
    out.total = static_cast<std::int64_t>(campaigns::sendable_approved_drafts(s, campaign_id).size());
    // The second query runs only when nothing can be sent, to choose the refusal: with at least
    // one approved draft the operator reads ALL_APPROVED_OPTED_OUT, with none NO_APPROVED_DRAFTS.
    if (out.total == 0)
      out.any_approved = s.first<models::Draft>("WHERE campaign_id = ? AND review_status = ? LIMIT 1", campaign_id,
                                                std::string(REVIEW_STATUS_APPROVED))
                             .has_value();
    return out;
  });
  if (r.total == 0) throw HttpError(400, r.any_approved ? ALL_APPROVED_OPTED_OUT : NO_APPROVED_DRAFTS);
  // A dry run skips the account checks, so it can start with an incomplete mailbox or with none.
  if (!body.dry_run) {
    const auto account = db::read_scope([&](db::Session& s) { return s.get<models::SenderAccount>(r.sender_account_id); });
    if (!account) throw HttpError(400, NO_SENDER_ACCOUNT);
    if (const auto problem = _preflight_account(*account, settings::_oauth_redirect_uri(ctx)))
      throw HttpError(400, *problem + TRY_DRY_RUN);
  }
  // A closed throttle does not refuse the start. It is only logged here, and override_throttle is
  // passed on to the run by start_with.
  const ThrottleAnswer gate = can_send(r.sender_account_id);
  if (!gate.allowed && !body.dry_run && !body.override_throttle)
    log::warning("send.start.throttle_blocked", {{"campaign_id", campaign_id}, {"reason", gate.reason}});
  if (body.override_throttle)
    log::info("send.start.override_throttle", {{"campaign_id", campaign_id}, {"throttle_reason", gate.reason}});

  Checked out{.total = r.total};
  // The actor is the operator of the request if there is one, else the owner of the sender
  // account, else the campaign's creator. The last fallback is needed because a dry run can come
  // this far without an account.
  if (const auto op = access::current_operator(ctx)) {
    out.actor = op->id;
  } else {
    const auto account = db::read_scope([&](db::Session& s) { return s.get<models::SenderAccount>(r.sender_account_id); });
    out.actor = account ? account->owner_user_id.get() : r.creator;
  }
  if (!body.dry_run) out.run_row_id = create_run(campaign_id, core::RUN_ORIGIN_MANUAL);
  return out;
}

// The options are taken by value so that they live in the coroutine's own frame across its
// suspension. ctx is a reference and must outlive the whole start.
asio::awaitable<Response> start_with(RequestContext& ctx, StartSendRequest body) {
  const std::string campaign_id = ctx.path_param("campaign_id");
  // The running test and the reservation in one step: a second start, or a scheduled fire, of
  // the campaign is refused from here until this run is registered (or this start refused).
  send_state::Reservation reservation(campaign_id);
  if (!reservation.held()) throw HttpError(409, SEND_RUNNING);
  // Both refusals come before any database work. A campaign that is already running answers 409
  // even to a dry run that would otherwise get the 403.
  if (body.dry_run && !is_dev_build()) throw HttpError(403, SEND_DRY_RUN_DEV_ONLY);
  // Capturing by reference holds because this coroutine stays suspended, with its locals and the
  // reservation alive, until the worker has finished. An HttpError thrown by the checks ends the
  // start here, before any run is launched.
  const Checked c = co_await run_blocking([&] { return check_and_open(ctx, campaign_id, body); });
  const auto loop = co_await asio::this_coro::executor;
  const auto state = start_send_run(loop, SendRunParams{.campaign_id = campaign_id,
                                                  .actor_user_id = c.actor,
                                                  .total = c.total,
                                                  .run_row_id = c.run_row_id,
                                                  .origin = core::RUN_ORIGIN_MANUAL,
                                                  .mock = body.dry_run,
                                                  .max_sends = body.max_sends,
                                                  .override_throttle = body.override_throttle});
  co_return Response::json(json::object{{"run_id", state->run_id}, {"total", c.total}, {"dry_run", body.dry_run}});
}

asio::awaitable<Response> start_send(RequestContext& ctx) {
  // A body that does not fit is refused first, as the request validator does.
  StartSendRequest body = read_start_body(ctx);
  // An asio awaitable does nothing until it is awaited, so the campaign is reserved only at the
  // co_await below, after the body has been read.
  auto start = start_with(ctx, std::move(body));
  co_return co_await std::move(start);
}

// Resuming is a new start with default options; the request body is not read and no earlier run is
// looked up. It goes through the same checks and takes whatever drafts are sendable now.
asio::awaitable<Response> resume_send(RequestContext& ctx) {
  auto start = start_with(ctx, StartSendRequest{});
  co_return co_await std::move(start);
}

asio::awaitable<Response> stop_send(RequestContext& ctx) {
  const std::string campaign_id = ctx.path_param("campaign_id");
  // The stop comes first and the counts are read after it. With a total of 400 and 180 sent,
  // remaining is 220; whatever sent() does not count, such as failures, stays in that figure.
  if (!send_state::stop(campaign_id)) throw HttpError(404, NO_RUNNING_SEND);
  const auto state = send_state::get(campaign_id);
  const std::int64_t sent = state ? state->sent() : 0;
  const std::int64_t remaining = state ? state->total - sent : 0;
  co_return Response::json(json::object{{"stopped", true}, {"sent", sent}, {"remaining", remaining}});
}

// Every check comes before the first write, so a refused request changes neither the draft nor the
// link.
Response dequeue_draft(RequestContext& ctx) {
  const std::string campaign_id = ctx.path_param("campaign_id");
  const std::string draft_id = ctx.path_param("draft_id");
  if (send_state::is_running(campaign_id)) throw HttpError(409, DEQUEUE_WHILE_RUNNING);
  db::session_scope([&](db::Session& s) {
    auto draft = s.get<models::Draft>(draft_id);
    if (!draft) throw HttpError(404, DRAFT_NOT_FOUND);
    // A draft without a campaign is compared as "" and so is refused like one of another campaign.
    if (draft->campaign_id.value_or("") != campaign_id) throw HttpError(403, DRAFT_OF_ANOTHER_CAMPAIGN);
    if (draft->review_status != REVIEW_STATUS_APPROVED)
      throw HttpError(400, "Il draft non \xc3\xa8 in coda (status: '" + draft->review_status +
                               "'). Solo i draft 'approved' possono essere rimossi dalla coda.");
    // Clearing the review makes a fresh approval necessary, and that is what lifts a hold in
    // doubt. A draft approved at 09:00 with a row in doubt from 10:00 is held; dequeued and
    // approved again at 11:00, it is newer than the row and free to go. A "sent" row keeps holding
    // the contact whatever the review date.
    draft->review_status = "pending";
    draft->review_notes.reset();
    draft->reviewer_user_id.reset();
    draft->reviewed_at.reset();
    s.update(*draft);
    // Straight back to "drafted", not through the status setter.
    if (auto link = campaigns::get_link(s, campaign_id, draft->prospect_id.get()); link && link->status == "approved") {
      // Reached only from "approved"; a link that reads "opted_out" or "sent" keeps its status.
      link->status = "drafted";
      s.update(*link);
    }
  });
  log::info("send.dequeue", {{"campaign_id", campaign_id}, {"draft_id", draft_id}});
  Response answer;
  answer.status = 204;
  return answer;
}

asio::awaitable<Response> send_stream(RequestContext& ctx) {
  // The channel depends on the campaign id alone, so a client can subscribe before a run exists
  // and needs no run id.
  co_return http::event_stream_response(http::broadcaster(), send_channel(ctx.path_param("campaign_id")), {},
                                        http::stream_ping_interval(), http::stream_comment_interval());
}

}  // namespace

// Returns the problem as text for the operator, or none when the settings are present. It looks
// only at whether values are there: it opens no connection and does not decrypt the password or
// the token, so a wrong password passes here.
std::optional<std::string> _preflight_account(const models::SenderAccount& acc,
                                              const std::string& gmail_redirect_uri) {
  const Settings& settings = get_settings();
  const std::string provider = lower(acc.provider);
  const std::string email = acc.mailbox_email.get();
  if (provider == "smtp") {
    std::vector<std::string> missing;
    if (acc.smtp_host.value_or("").empty()) missing.emplace_back("host SMTP");
    // An absent port and a stored 0 both count as missing.
    if (acc.smtp_port.value_or(0) == 0) missing.emplace_back("porta SMTP");
    if (acc.smtp_username.value_or("").empty()) missing.emplace_back("username SMTP");
    if (acc.smtp_password_encrypted.value_or("").empty()) missing.emplace_back("password SMTP");
    if (missing.empty()) return std::nullopt;
    return "La mailbox '" + email + "' (SMTP) \xc3\xa8 incompleta: mancano " + join(missing) +
           ". Vai in Impostazioni \xe2\x86\x92 'Mailbox di invio', completa la configurazione e clicca 'Salva e testa'.";
  }
  if (provider == "gmail") {
    // The application's own Gmail keys are tested before the mailbox's token, since the consent
    // the second message asks for cannot be given without them.
    std::vector<std::string> missing;
    if (settings.gmail_client_id.empty()) missing.emplace_back("GMAIL_CLIENT_ID");
    if (settings.gmail_client_secret.empty()) missing.emplace_back("GMAIL_CLIENT_SECRET");
    if (!missing.empty())
      return "Configurazione Gmail incompleta: mancano " + join(missing) +
             ". Configura OAuth Client su Google Cloud Console (Desktop application, redirect " +
             gmail_redirect_uri + ") e aggiungi le chiavi in .env.";
    if (!acc.gmail_refresh_token_encrypted.value_or("").empty()) return std::nullopt;
    return "La mailbox '" + email +
           "' (Gmail) non \xc3\xa8 autorizzata via OAuth. Apri Impostazioni \xe2\x86\x92 'Mailbox di invio' e clicca "
           "'Autorizza' sulla mailbox per completare il consent Google (una sola volta).";
  }
  // Any other provider ends here, an empty one included; the name is shown in lower case.
  return "Provider sconosciuto: '" + provider +
         "'. Valori ammessi: smtp, gmail. Modifica la mailbox in Impostazioni \xe2\x86\x92 'Mailbox di invio'.";
}

http::Router router() {
  http::Router r;
  r.guard(access::require_campaign_access_dep);
  r.get("/{campaign_id}/send/queue", send_queue).name = "send_queue";
  r.get("/{campaign_id}/send/config", send_config).name = "send_config";
  r.get("/{campaign_id}/send/status", send_status).name = "send_status";
  http::Route& start = r.post("/{campaign_id}/send/start", start_send);
  start.name = "start_send";
  // The handler takes only the context and parses the body itself, so the schema of the body is
  // attached to the route by hand.
  start.body_schema = [] { return http::body_detail::schema_of<StartSendRequest>(); };
  r.post("/{campaign_id}/send/stop", stop_send).name = "stop_send";
  r.del("/{campaign_id}/send/queue/{draft_id}", dequeue_draft).name = "dequeue_draft";
  // Pause and stop share one handler: a paused run is a stopped one, and resume starts a new run
  // over what is left.
  r.post("/{campaign_id}/send/pause", stop_send).name = "pause_send";
  r.post("/{campaign_id}/send/resume", resume_send).name = "resume_send";
  r.get("/{campaign_id}/send/stream", send_stream).name = "send_stream";
  return r;
}

}  // namespace vokmar::sending
