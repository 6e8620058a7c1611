// The thread headers and subject of a reply from the values of a received message, and the
// message built from them: unfolding never throws, what it keeps holds no control character but
// the tab, and the builder takes every pair it gives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vokmar/core/mail/message.h"
#include "vokmar/core/mail_client/compose.h"
#include "vokmar/core/text/text.h"

namespace {

bool has_control_but_tab(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core::mail_client;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = raw.find('\0') == std::string_view::npos ? raw.size() / 2 : raw.find('\0');
  const std::string_view message_id = raw.substr(0, cut);
  const std::string_view references = raw.substr(cut < raw.size() ? cut + 1 : cut);
  if (const std::optional<std::string> one = unfolded_header_value(raw))
    if (has_control_but_tab(*one)) __builtin_trap();
  const std::optional<ThreadHeaders> thread = thread_headers(message_id, references);
  vokmar::core::mail::ClientMessageArgs args;
  args.mailbox = "a@b.it";
  args.to = {"x@y.it"};
  args.subject = compose_subject("", vokmar::core::text::to_valid_utf8(references));
  if (args.subject.find_first_of("\r\n") != std::string::npos) return 0;  // refused by the route first
  if (thread) {
    if (thread->in_reply_to.empty() || has_control_but_tab(thread->in_reply_to) ||
        has_control_but_tab(thread->references))
      __builtin_trap();
    args.in_reply_to = thread->in_reply_to;
    args.references = thread->references;
  }
  const vokmar::core::mail::BuiltMessage built = vokmar::core::mail::build_client_message(args);
  if (built.serialize().empty()) __builtin_trap();
  return 0;
}
