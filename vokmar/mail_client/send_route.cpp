// The send route: the mailbox in the caller's scope, a reply never to a history folder, the
// recipients trimmed and each a valid address, a subject on one line; then the mail service's
// send. A mailbox not set up for sending answers its own ready text; any other failure the
// generic 502 of the mail API.
#include "vokmar/mail_client/send_route.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/json.hpp>

#include "vokmar/core/cancellation.h"
#include "vokmar/core/ingestion/email_validation.h"
#include "vokmar/core/text/text.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/json_body.h"
#include "vokmar/mail_client/history_folders.h"
#include "vokmar/mail_client/mail_driver.h"
#include "vokmar/mail_client/mail_send.h"
#include "vokmar/mail_client/route_support.h"
#include "vokmar/mail_client/routes.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::mail_client {

namespace {

namespace asio = boost::asio;
namespace json = boost::json;

struct ReplyRefBody {
  std::string folder;
  std::string uid;
};
BOOST_DESCRIBE_STRUCT(ReplyRefBody, (), (folder, uid))

struct MailSendRequest {
  static constexpr std::string_view optional_fields[] = {"cc", "bcc", "subject", "body_text"};
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::string body_text;
  std::optional<ReplyRefBody> reply_ref;
};
BOOST_DESCRIBE_STRUCT(MailSendRequest, (), (to, cc, bcc, subject, body_text, reply_ref))

constexpr const char* MSG_NO_RECIPIENT = "Indica almeno un destinatario";
constexpr const char* MSG_INVALID_EMAIL = "Email non valida: ";
constexpr const char* MSG_SUBJECT_LINE_BREAK = "L'oggetto non pu\xc3\xb2 contenere a capo.";

// Every entry trimmed of white space, the empty ones dropped; order and repetitions kept.
std::vector<std::string> cleaned(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const std::string& entry : entries) {
    const std::string_view trimmed = core::text::strip(entry);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// An entry that is not one plain address (a display name, angle brackets, a list, a line break)
// would reach the envelope or a header as something else.
void check_addresses(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries)
    if (!core::ingestion::validate_email_address(entry))
      throw http::BadRequest(std::string(MSG_INVALID_EMAIL) + core::text::py_repr(entry));
}

asio::awaitable<json::value> send_mail_route(http::RequestContext& ctx, const MailSendRequest& body) {
  MailSendRequest request = body;
  std::string account_id = ctx.path_param("account_id");
  models::SenderAccount account = co_await account_or_404(ctx, account_id);
  if (request.reply_ref && is_vokmar_folder(request.reply_ref->folder)) throw http::BadRequest(MSG_VOKMAR_READ_ONLY);
  std::vector<std::string> to = cleaned(request.to);
  if (to.empty()) throw http::BadRequest(MSG_NO_RECIPIENT);
  std::vector<std::string> cc = cleaned(request.cc);
  std::vector<std::string> bcc = cleaned(request.bcc);
  check_addresses(to);
  check_addresses(cc);
  check_addresses(bcc);
  if (request.subject.find_first_of("\r\n") != std::string::npos)
    throw http::BadRequest(MSG_SUBJECT_LINE_BREAK);
  std::optional<ReplyRef> reply_ref;
  if (request.reply_ref) reply_ref = ReplyRef{request.reply_ref->folder, request.reply_ref->uid};

  std::exception_ptr failure;
  try {
    co_await send_mail(std::move(account), std::move(to), std::move(cc), std::move(bcc),
                       std::move(request.subject), std::move(request.body_text), std::move(reply_ref));
  } catch (const MailActionUnsupported&) {
    throw http::Conflict(MSG_ACTION_UNSUPPORTED);
  } catch (const MailSendError& e) {
    throw http::BadGateway(e.what());
  } catch (const http::HttpError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (core::is_cancellation(failure)) std::rethrow_exception(failure);
    throw provider_error(failure, account_id, "send");
  }
  co_return json::object{{"ok", true}};
}

}  // namespace

void add_send_route(http::Router& router) {
  router.post("/{account_id}/send", send_mail_route).name = "send_mail";
}

}  // namespace vokmar::mail_client
