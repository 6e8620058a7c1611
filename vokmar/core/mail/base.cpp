#include "vokmar/core/mail/base.h"

#include <algorithm>
#include <chrono>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "vokmar/core/text/text.h"

namespace vokmar::core::mail {

bool never_transmitted(const std::optional<std::string>& error_code) noexcept {
  if (!error_code) return false;
  return std::find(ERR_CODES_NEVER_TRANSMITTED.begin(), ERR_CODES_NEVER_TRANSMITTED.end(), *error_code) !=
         ERR_CODES_NEVER_TRANSMITTED.end();
}

std::string body_preview(std::string_view text) {
  return std::string(text::head(text, REPLY_BODY_PREVIEW_MAX_CHARS));
}

std::string failure_text(const std::exception& e) { return exception_type_name(e) + ": " + e.what(); }

std::string failure_text(const std::exception_ptr& error) {
  return exception_type_name(error) + ": " + exception_message(error);
}


std::string mock_message_id(std::string_view tag) {
  const double seconds =
      std::chrono::duration<double>(now_utc().time_since_epoch()).count();
  std::string id = "<mock-";
  id += tag;
  id += text::py_float_repr(seconds);
  id += "@vokmar>";
  return id;
}

}  // namespace vokmar::core::mail
