#pragma once
// The feedback route, mounted at /api/feedback: checks an operator's report and answers 202 once
// the e-mail has left. It stores nothing and reads no operator identity.

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "vokmar/http/router.h"

namespace vokmar::feedback {

inline constexpr std::size_t _MAX_MESSAGE_CHARS = 5000;

inline constexpr const char* INVALID_CATEGORY = "Categoria della segnalazione non valida";
inline constexpr const char* EMPTY_MESSAGE = "Il messaggio della segnalazione non può essere vuoto";
inline constexpr const char* NOT_CONFIGURED =
    "L'invio delle segnalazioni non è configurato su questa installazione. Contatta ZARN.";
inline constexpr const char* DELIVERY_FAILED = "Invio della segnalazione non riuscito. Riprova più tardi.";

struct FeedbackRequest {
  static constexpr std::string_view optional_fields[] = {"reporter_email"};

  std::string category;
  std::string message;
  std::string reporter_email;
};
BOOST_DESCRIBE_STRUCT(FeedbackRequest, (), (category, message, reporter_email))

http::Router router();

}  // namespace vokmar::feedback
