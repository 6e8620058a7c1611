#pragma once
// The port through which generation reaches the language model: one chat completion without
// tools, answered with the text of the first choice. The model client makes one attempt per call;
// retries belong to the caller.

#include <optional>
#include <string>

namespace vokmar::core::generation {

struct ModelRequest {
  std::string system;
  std::string user;
  std::string model;  // empty: the client's configured generation model
  int max_tokens = 8192;
  std::optional<std::string> purpose;           // request tag, e.g. "initial_generation"
  std::optional<std::string> unit_key;          // request tag grouping the calls of one unit of work
  std::optional<std::string> reasoning_effort;  // "low", "medium" or "high"
};

class ModelPort {
 public:
  virtual ~ModelPort() = default;
  // The reply text ("" when the model wrote nothing). Throws on any failure.
  virtual std::string generate(const ModelRequest& request) = 0;
};

}  // namespace vokmar::core::generation
