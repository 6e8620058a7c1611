#pragma once
// The mail client's short-lived memory of folder lists and message pages, per mailbox: an entry
// is fresh for 30 seconds of the monotonic clock from its store, the end instant included. One
// mutex guards the map, held for the map operation only (never across a driver call).
//
// Only successes are stored; a hit hands out the stored value itself, immutable and shared. An
// expired entry is removed by the next read of its key, and every store also removes the entries
// already expired, so keys that are never read again (search texts typed one letter at a time)
// do not pile up.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "vokmar/mail_client/mail_driver.h"

namespace vokmar::mail_client {

using MonotonicClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds MAIL_CACHE_TTL{30};

using FolderList = std::shared_ptr<const std::vector<MailFolder>>;
using SharedPage = std::shared_ptr<const MessagePage>;

// The arguments of one page read exactly as passed.
struct PageArgs {
  std::string folder;
  int limit = 50;
  int offset = 0;
  std::string query;
  auto operator<=>(const PageArgs&) const = default;
};
// The mailbox's folder list.
struct FoldersArgs {
  auto operator<=>(const FoldersArgs&) const = default;
};

// The key of an entry: the mailbox's id, then what was read. Compared field by field, so no two
// different reads share a key whatever their texts hold.
struct MailCacheKey {
  std::string account_id;
  std::variant<FoldersArgs, PageArgs> read;
  auto operator<=>(const MailCacheKey&) const = default;
};

class MailCache {
 public:
  // `now`: the monotonic source (empty: steady_clock).
  explicit MailCache(std::function<MonotonicClock::time_point()> now = {});

  FolderList get_folders(const std::string& account_id);
  SharedPage get_page(const std::string& account_id, const PageArgs& args);
  void put_folders(const std::string& account_id, FolderList folders);
  void put_page(const std::string& account_id, PageArgs args, SharedPage page);

  // Drops every entry of the mailbox, fresh or expired.
  void invalidate_account(const std::string& account_id);
  void clear();
  std::size_t size() const;

  // Replaces the monotonic source (empty: steady_clock).
  void set_clock(std::function<MonotonicClock::time_point()> now);

 private:
  using Value = std::variant<FolderList, SharedPage>;
  struct Entry {
    MonotonicClock::time_point expires;
    Value value;
  };
  using Map = std::map<MailCacheKey, Entry>;

  MonotonicClock::time_point now_locked() const;
  const Value* get(const MailCacheKey& key);
  void put(MailCacheKey key, Value value);
  void sweep_locked(MonotonicClock::time_point now);

  mutable std::mutex mu_;
  std::function<MonotonicClock::time_point()> now_;
  Map map_;
  // The stores in the order of their expiry (all entries live equally long): the front ones are
  // the first to expire. An item whose entry was replaced or dropped since is skipped.
  std::deque<std::pair<MonotonicClock::time_point, MailCacheKey>> expiries_;
};

// The cache of the process.
MailCache& mail_cache();

}  // namespace vokmar::mail_client
