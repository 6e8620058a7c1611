/*
 * Turns reply-check marks into a JSON record and back, trusting nothing it reads. A read goes from
 * read_reply_marks through mark_of to retry_of; the member helpers lower a shared `ok` flag, and
 * an entry that fails any check is dropped whole while its neighbours survive. The writer leaves
 * out what the reader would take as absent, so a mark that holds a position comes back equal.
 * store_reply_mark ties both together as a read, change and write under one lock, which a direct
 * call of write_reply_marks does not take.
 */
#include "vokmar/tracking/reply_marks.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "vokmar/config/paths.h"
#include "vokmar/core/log/log.h"
#include "vokmar/settings/records.h"

namespace vokmar::tracking {

namespace json = boost::json;
namespace log = core::log;
using core::mail::ReplyCheckMark;

namespace {

constexpr const char* MAILBOXES = "mailboxes";
constexpr const char* UID_VALIDITY = "uid_validity";
constexpr const char* LAST_UID = "last_uid";
constexpr const char* NEWEST_INTERNAL_MS = "newest_internal_ms";
constexpr const char* HISTORY_ID = "history_id";
constexpr const char* MAILBOX = "mailbox";
constexpr const char* RETRIES = "retries";
constexpr const char* UID = "uid";
constexpr const char* ID = "id";
constexpr const char* FAILURES = "failures";
constexpr const char* FIRST_FAILED_MS = "first_failed_ms";
constexpr std::size_t MAILBOX_DIGEST_CHARS = 64;
constexpr std::size_t MESSAGE_ID_MAX_CHARS = 64;
constexpr std::size_t HISTORY_ID_MAX_CHARS = 20;

// A non-negative integer member; none when absent; false in `ok` when of another kind.
std::optional<std::int64_t> count_member(const json::object& o, const char* key, bool& ok) {
  // `ok` is only ever lowered here, so a caller can pass one flag through several calls and test
  // it once at the end. Boost.JSON parses 1.5 as a double and integers above the int64 maximum as
  // uint64, so both count as another kind.
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64() && v->get_int64() >= 0) return v->get_int64();
  ok = false;
  return std::nullopt;
}

// A text member made only of the characters `allowed` accepts, 1 to `max` of them; none when
// absent; false in `ok` when of another kind or shape.
template <class Allowed>
std::optional<std::string> text_member(const json::object& o, const char* key, std::size_t max, Allowed allowed,
                                       bool& ok) {
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_string()) {
    const std::string_view t = v->get_string();
    bool good = !t.empty() && t.size() <= max;
    // Length is counted in bytes. The bytes of a multi-byte UTF-8 character fail all three
    // predicates below, so accepted text is plain ASCII.
    for (char c : t) good = good && allowed(c);
    if (good) return std::string(t);
  }
  ok = false;
  return std::nullopt;
}

// Range comparisons do not depend on the locale and are defined for negative char values, which
// std::isdigit does not accept.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_id_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; }

// One retry entry: a UID or a message id, with its count and the instant of its first failure.
std::optional<core::mail::ReplyRetry> retry_of(const json::value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::object& o = entry.get_object();
  bool ok = true;
  core::mail::ReplyRetry retry;
  const std::optional<std::int64_t> uid = count_member(o, UID, ok);
  const std::optional<std::string> id = text_member(o, ID, MESSAGE_ID_MAX_CHARS, is_id_char, ok);
  const std::optional<std::int64_t> failures = count_member(o, FAILURES, ok);
  const std::optional<std::int64_t> first = count_member(o, FIRST_FAILED_MS, ok);
  // Equal has_value() results mean both keys or neither, and an entry must have exactly one. `uid
  // == 0` is false for an empty optional, so an entry with an id passes that test.
  if (!ok || uid.has_value() == id.has_value() || uid == 0 || !failures || !first) return std::nullopt;
  retry.uid = uid.value_or(0);
  retry.id = id.value_or("");
  retry.failures = *failures;
  retry.first_failed_ms = *first;
  return retry;
}

std::optional<ReplyCheckMark> mark_of(const json::value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::object& o = entry.get_object();
  bool ok = true;
  ReplyCheckMark mark;
  mark.uid_validity = count_member(o, UID_VALIDITY, ok);
  const std::optional<std::int64_t> last_uid = count_member(o, LAST_UID, ok);
  mark.newest_internal_ms = count_member(o, NEWEST_INTERNAL_MS, ok);
  mark.history_id = text_member(o, HISTORY_ID, HISTORY_ID_MAX_CHARS, is_digit, ok);
  const std::optional<std::string> mailbox = text_member(o, MAILBOX, MAILBOX_DIGEST_CHARS, is_lower_hex, ok);
  // text_member only limits the length from above, so a digest of 10 hex characters gets this far
  // and is refused here. An absent digest is accepted and becomes "".
  if (mailbox && mailbox->size() != MAILBOX_DIGEST_CHARS) return std::nullopt;
  // A UID means something only together with its validity value, so the two must come as a pair:
  // {"uid_validity": 7} alone is refused, while an entry with neither may still hold one of the
  // other positions.
  if (!ok || mark.uid_validity.has_value() != last_uid.has_value()) return std::nullopt;
  mark.last_uid = last_uid.value_or(0);
  mark.mailbox = mailbox.value_or("");
  if (const json::value* retries = o.if_contains(RETRIES)) {
    // A list longer than the limit voids the whole mark; it is not cut short.
    if (!retries->is_array() || retries->get_array().size() > core::mail::REPLY_RETRY_MAX) return std::nullopt;
    for (const json::value& r : retries->get_array()) {
      std::optional<core::mail::ReplyRetry> retry = retry_of(r);
      // One bad retry also voids the mark, as keeping the rest would silently forget a message
      // that was still to be retried.
      if (!retry) return std::nullopt;
      mark.retries.push_back(std::move(*retry));
    }
  }
  return mark;
}

}  // namespace

std::filesystem::path reply_marks_path() { return paths::data_root() / REPLY_MARKS_FILE; }

ReplyMarks read_reply_marks(const std::filesystem::path& file) {
  const settings::RecordRead read = settings::read_record(file);
  ReplyMarks marks;
  if (read.state == settings::RecordRead::State::missing) return marks;
  // The pointer leads into `read`, which therefore has to outlive the loop below. Null stands for
  // a file that gave no object as well as for an object without the key, so one branch handles
  // both.
  const json::value* mailboxes = read.state == settings::RecordRead::State::object ? read.object.if_contains(MAILBOXES)
                                                                                   : nullptr;
  if (!mailboxes || !mailboxes->is_object()) {
    log::warning("reply_poller.marks_unreadable",
                 {{"state", read.state == settings::RecordRead::State::unreadable ? "unreadable" : "corrupt"}});
    return marks;
  }
  // An entry that mark_of refuses is skipped without a log line; only trouble with the file as a
  // whole is warned about.
  for (const auto& [account_id, entry] : mailboxes->get_object())
    if (std::optional<ReplyCheckMark> mark = mark_of(entry)) marks.emplace(std::string(account_id), *mark);
  return marks;
}

void write_reply_marks(const std::filesystem::path& file, const ReplyMarks& marks) {
  json::object mailboxes;
  for (const auto& [account_id, mark] : marks) {
    json::object entry;
    // last_uid is written only beside uid_validity, the pairing mark_of insists on.
    if (mark.uid_validity) {
      entry[UID_VALIDITY] = *mark.uid_validity;
      entry[LAST_UID] = mark.last_uid;
    }
    if (mark.newest_internal_ms) entry[NEWEST_INTERNAL_MS] = *mark.newest_internal_ms;
    if (mark.history_id) entry[HISTORY_ID] = *mark.history_id;
    // This test must come before the digest and retries are added: a mark with those but no
    // position is left out too.
    if (entry.empty()) continue;
    if (!mark.mailbox.empty()) entry[MAILBOX] = mark.mailbox;
    if (!mark.retries.empty()) {
      json::array retries;
      for (const core::mail::ReplyRetry& r : mark.retries) {
        json::object item;
        // An empty id marks a retry known by UID, so exactly one of the two keys is written, as
        // retry_of requires.
        if (r.id.empty())
          item[UID] = r.uid;
        else
          item[ID] = r.id;
        item[FAILURES] = r.failures;
        item[FIRST_FAILED_MS] = r.first_failed_ms;
        retries.push_back(std::move(item));
      }
      entry[RETRIES] = std::move(retries);
    }
    mailboxes[account_id] = std::move(entry);
  }
  json::object record;
  record[MAILBOXES] = std::move(mailboxes);
  settings::write_json_atomic(file, record);
}

void store_reply_mark(const std::filesystem::path& file, const std::string& account_id,
                      const std::optional<ReplyCheckMark>& mark) {
  // One mutex serves every file path and is held from the read to the write. Without it, two
  // threads could both read {}, one write {a} and the other {b}, and the mark of a would be lost.
  static std::mutex store_mu;
  const std::lock_guard lock(store_mu);
  ReplyMarks marks = read_reply_marks(file);
  // Storing an empty mark ends like forgetting it, since the writer leaves it out. Erasing an
  // unknown account changes no mark, yet the file is still rewritten.
  if (mark)
    marks[account_id] = *mark;
  else
    marks.erase(account_id);
  write_reply_marks(file, marks);
}

}  // namespace vokmar::tracking
