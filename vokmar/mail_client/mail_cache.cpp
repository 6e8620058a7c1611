#include "vokmar/mail_client/mail_cache.h"

namespace vokmar::mail_client {

MailCache::MailCache(std::function<MonotonicClock::time_point()> now) : now_(std::move(now)) {}

void MailCache::set_clock(std::function<MonotonicClock::time_point()> now) {
  std::lock_guard lock(mu_);
  now_ = std::move(now);
}

MonotonicClock::time_point MailCache::now_locked() const { return now_ ? now_() : MonotonicClock::now(); }

const MailCache::Value* MailCache::get(const MailCacheKey& key) {
  auto it = map_.find(key);
  if (it == map_.end()) return nullptr;
  // Fresh up to and including its expiry instant.
  if (it->second.expires < now_locked()) {
    map_.erase(it);
    return nullptr;
  }
  return &it->second.value;
}

void MailCache::put(MailCacheKey key, Value value) {
  const auto now = now_locked();
  sweep_locked(now);
  const auto expires = now + MAIL_CACHE_TTL;
  expiries_.emplace_back(expires, key);
  map_.insert_or_assign(std::move(key), Entry{expires, std::move(value)});
}

void MailCache::sweep_locked(MonotonicClock::time_point now) {
  while (!expiries_.empty() && expiries_.front().first < now) {
    auto it = map_.find(expiries_.front().second);
    // Only the store this item records: a later store of the key expires later.
    if (it != map_.end() && it->second.expires == expiries_.front().first) map_.erase(it);
    expiries_.pop_front();
  }
}

FolderList MailCache::get_folders(const std::string& account_id) {
  MailCacheKey key{account_id, FoldersArgs{}};
  std::lock_guard lock(mu_);
  const Value* v = get(key);
  return v ? std::get<FolderList>(*v) : nullptr;
}

SharedPage MailCache::get_page(const std::string& account_id, const PageArgs& args) {
  MailCacheKey key{account_id, args};
  std::lock_guard lock(mu_);
  const Value* v = get(key);
  return v ? std::get<SharedPage>(*v) : nullptr;
}

void MailCache::put_folders(const std::string& account_id, FolderList folders) {
  MailCacheKey key{account_id, FoldersArgs{}};
  std::lock_guard lock(mu_);
  put(std::move(key), std::move(folders));
}

void MailCache::put_page(const std::string& account_id, PageArgs args, SharedPage page) {
  MailCacheKey key{account_id, std::move(args)};
  std::lock_guard lock(mu_);
  put(std::move(key), std::move(page));
}

void MailCache::invalidate_account(const std::string& account_id) {
  std::lock_guard lock(mu_);
  // The keys of one mailbox sit together, ordered by their first field.
  auto first = map_.lower_bound(MailCacheKey{account_id, FoldersArgs{}});
  auto last = first;
  while (last != map_.end() && last->first.account_id == account_id) ++last;
  map_.erase(first, last);
}

void MailCache::clear() {
  std::lock_guard lock(mu_);
  map_.clear();
  expiries_.clear();
}

std::size_t MailCache::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

MailCache& mail_cache() {
  static MailCache* cache = new MailCache();
  return *cache;
}

}  // namespace vokmar::mail_client
