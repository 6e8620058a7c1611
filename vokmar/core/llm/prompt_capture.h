#pragma once
// The last prompt sent to the draft-generation model for each prospect, kept in memory for
// developers to inspect: at most 200 prospects, the least recently recorded dropped first; empty
// after every restart. One lock guards the store; any thread may record or look up.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "vokmar/core/time.h"

namespace vokmar::core::llm {

struct CapturedPrompt {
  std::string prospect_id;
  std::string system_prompt;
  std::string user_prompt;
  bool privacy_tokenized = false;
  std::string model;
  Instant captured_at;  // UTC, taken when recorded
};

class PromptCapture {
 public:
  static constexpr std::size_t CAPACITY = 200;

  explicit PromptCapture(std::size_t capacity = CAPACITY) : capacity_(capacity) {}

  // Replaces the prospect's entry and makes it the most recent; then drops the least recently
  // recorded entries while more than `capacity` prospects are held.
  void record(const std::string& prospect_id, std::string system_prompt, std::string user_prompt,
              bool privacy_tokenized, std::string model);
  // The entry of the prospect, or none; a lookup does not change the eviction order.
  std::optional<CapturedPrompt> get(const std::string& prospect_id) const;
  std::size_t size() const;

 private:
  using Entries = std::list<std::shared_ptr<const CapturedPrompt>>;  // oldest first

  std::size_t capacity_;
  mutable std::mutex mu_;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> index_;
};

// The process-wide store.
PromptCapture& prompt_capture();

}  // namespace vokmar::core::llm
