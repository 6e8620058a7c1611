/*
 * Turns a posted feedback body into one awaited call to send_feedback and maps its outcome to an
 * HTTP answer. Fields are trimmed and checked first, category before message, so a bad request is
 * refused before any mailbox is read.
 */
#include "vokmar/feedback/routes.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/feedback/service.h"
#include "vokmar/http/http_error.h"

namespace vokmar::feedback {

namespace {

namespace json = boost::json;
using http::RequestContext;
using http::Response;

boost::asio::awaitable<Response> submit_feedback(RequestContext&, const FeedbackRequest& body) {
  const std::string category = core::text::lower(core::text::strip(body.category));
  const std::string message(core::text::strip(body.message));
  bool known = false;
  for (std::string_view c : FEEDBACK_CATEGORIES) known = known || category == c;
  if (!known) throw http::BadRequest(INVALID_CATEGORY);
  if (message.empty()) throw http::BadRequest(EMPTY_MESSAGE);
  if (core::text::length(message) > _MAX_MESSAGE_CHARS)
    throw http::BadRequest("Messaggio troppo lungo (massimo " + std::to_string(_MAX_MESSAGE_CHARS) + " caratteri)");
  const std::string reporter(core::text::strip(body.reporter_email));
  // FeedbackNotConfiguredError derives from FeedbackError, so its handler must stand first; the
  // other way round it would be answered with 502 instead of 503.
  try {
    co_await send_feedback(category, message, reporter);
  } catch (const FeedbackNotConfiguredError&) {
    throw http::HttpError(503, NOT_CONFIGURED);
  } catch (const FeedbackError&) {
    throw http::HttpError(502, DELIVERY_FAILED);
  }
  // Reached after delivery succeeded; the entry carries neither the message nor the reporter's
  // address.
  core::log::info("feedback.submitted", {{"category", category}});
  co_return Response::json(json::object{{"status", "sent"}}, 202);
}

}  // namespace

http::Router router() {
  http::Router r;
  r.post("", submit_feedback).name = "submit_feedback";
  return r;
}

}  // namespace vokmar::feedback
