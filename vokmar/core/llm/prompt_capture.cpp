/*
 * Keeps the latest prompt per prospect in a list ordered by recording time, with a map from
 * prospect id to list node for direct lookup. Both change together under the lock, so each node
 * has exactly one index entry.
 */
#include "vokmar/core/llm/prompt_capture.h"

namespace vokmar::core::llm {

void PromptCapture::record(const std::string& prospect_id, std::string system_prompt, std::string user_prompt,
                           bool privacy_tokenized, std::string model) {
  // Built before the lock is taken, so other threads do not wait for it.
  auto entry = std::make_shared<const CapturedPrompt>(
      CapturedPrompt{prospect_id, std::move(system_prompt), std::move(user_prompt), privacy_tokenized,
                     std::move(model), now_utc()});
  std::lock_guard lock(mu_);
  if (auto it = index_.find(prospect_id); it != index_.end()) {
    entries_.erase(it->second);
    index_.erase(it);
  }
  entries_.push_back(std::move(entry));
  index_.emplace(prospect_id, std::prev(entries_.end()));
  while (entries_.size() > capacity_) {
    // The index entry goes first, because its key is read from the node that pop_front destroys.
    index_.erase(entries_.front()->prospect_id);
    entries_.pop_front();
  }
}

std::optional<CapturedPrompt> PromptCapture::get(const std::string& prospect_id) const {
  std::shared_ptr<const CapturedPrompt> entry;
  {
    std::lock_guard lock(mu_);
    auto it = index_.find(prospect_id);
    if (it == index_.end()) return std::nullopt;
    // Only the pointer is copied under the lock; the prompts are copied after it is released, and
    // the entry survives even if it is evicted meanwhile.
    entry = *it->second;
  }
  return *entry;
}

std::size_t PromptCapture::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

PromptCapture& prompt_capture() {
  static PromptCapture store;
  return store;
}

}  // namespace vokmar::core::llm
