#include "vokmar/tracking/routes.h"

#include <exception>
#include <optional>
#include <string>

#include <boost/beast/http/field.hpp>

#include "vokmar/core/errors.h"
#include "vokmar/core/log/log.h"
#include "vokmar/tracking/links.h"
#include "vokmar/tracking/pixel.h"

namespace vokmar::tracking {

namespace asio = boost::asio;
namespace log = core::log;
using http::RequestContext;
using http::Response;

namespace {

Response pixel_answer() {
  Response r = Response::text(gif_1x1_bytes(), "image/gif");
  r.headers.set(boost::beast::http::field::cache_control, PIXEL_CACHE_CONTROL);
  return r;
}

// A bare text body with no media type declared.
Response url_missing() {
  Response r;
  r.status = 400;
  r.body = URL_MISSING_BODY;
  return r;
}

// A browser reads "\" before the path as "/": "https://a.example\@b.example/x" opens b.example.
// The part before the path: the scheme, the slashes after it, and the host part up to the next "/".
bool backslash_before_path(std::string_view url) {
  std::size_t at = 0;
  if (const auto colon = url.find(':'); colon != std::string_view::npos && colon < url.find('/')) at = colon + 1;
  while (at < url.size() && (url[at] == '/' || url[at] == '\\')) ++at;
  return url.substr(0, url.find('/', at)).find('\\') != std::string_view::npos;
}

log::Event failure(const std::string& tracking_id, const std::exception_ptr& error) {
  return {{"tracking_id", log::user_text(tracking_id)}, {"error_type", core::exception_type_name(error)}};
}

}  // namespace

std::string optout_page(bool recorded) {
  const char* heading = recorded ? "Richiesta ricevuta" : "Richiesta non registrata";
  const char* first = recorded ? "La tua richiesta di cancellazione e' stata registrata."
                               : "Non è stato possibile registrare la tua richiesta di cancellazione.";
  const char* second = recorded ? "Non riceverai ulteriori comunicazioni da parte nostra." : "Riprova tra qualche minuto.";
  return std::string("<!DOCTYPE html>\n") + "<html lang=\"it\">\n" +
         "<head><meta charset=\"utf-8\"><title>Cancellazione iscrizione</title></head>\n" +
         "<body style=\"font-family:Arial,sans-serif;max-width:500px;margin:60px auto;text-align:center\">\n" +
         "  <h2>" + heading + "</h2>\n" + "  <p>" + first + "<br>\n" + "  " + second + "</p>\n" + "</body>\n" +
         "</html>";
}

http::Router router() {
  http::Router r;

  // The same image whatever came of the recording; a failure is logged and the image served.
  r.get("/open/{tracking_id}.gif", [](RequestContext& ctx) -> asio::awaitable<Response> {
     const std::string id = ctx.path_param("tracking_id");
     std::exception_ptr failed;
     try {
       co_await handle_open(id);
     } catch (...) {
       failed = std::current_exception();
     }
     if (failed) log::warning("tracking.open.failed", failure(id, failed));
     co_return pixel_answer();
   }).name = "open_pixel";

  r.get("/click/{tracking_id}", [](RequestContext& ctx) -> asio::awaitable<Response> {
     const std::optional<std::string> url = ctx.query("url");
     if (!url || url->empty() || backslash_before_path(*url)) co_return url_missing();
     const std::string id = ctx.path_param("tracking_id");
     std::exception_ptr failed;
     std::string target;
     try {
       target = co_await handle_click(id, *url);
     } catch (...) {
       failed = std::current_exception();
     }
     // Redirected nowhere when the click could not be recorded.
     if (failed) {
       log::error("tracking.click.failed", failure(id, failed));
       co_return Response::error(500, "Internal Server Error");
     }
     if (target.empty()) co_return url_missing();
     Response res;
     res.status = 302;
     res.headers.set(boost::beast::http::field::location, location_value(target));
     co_return res;
   }).name = "click_redirect";

  // A recipient is told his opt-out was registered only when it was: otherwise he is asked to
  // try again (503), and the failure is logged.
  r.get("/optout/{tracking_id}", [](RequestContext& ctx) -> asio::awaitable<Response> {
     const std::string id = ctx.path_param("tracking_id");
     std::exception_ptr failed;
     try {
       co_await handle_optout(id);
     } catch (...) {
       failed = std::current_exception();
     }
     if (failed) log::error("tracking.optout.failed", failure(id, failed));
     co_return Response::text(optout_page(!failed), "text/html; charset=utf-8", failed ? 503 : 200);
   }).name = "optout_page";

  return r;
}

}  // namespace vokmar::tracking
