#pragma once
// What a log line may tell of a failed model call. A provider's error text can echo part of the
// prompt (a moderation refusal, a context-length complaint), and so brief and prospect texts:
// for an error answer only its status, the provider's error code and type (when they are short
// tokens) and the length of its message are told, never the message itself.

#include <exception>

#include "vokmar/core/log/log.h"

namespace vokmar::core::llm {

// `exc_type` always. For an error answer of the service: `status`, `error_code` and `error_type`
// (each only when the answer gives it as a short token of lower-case letters, digits, "_", "-",
// "." or ":")
// and `message_chars` (the code points of the provider's message; of the whole body when it
// has no message). For any other failure: `error`, the failure's own text, which this program
// wrote and which holds nothing the provider said.
core::log::Event llm_error_log_fields(const std::exception& error);

}  // namespace vokmar::core::llm
