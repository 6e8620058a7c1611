#include "vokmar/tracking/reply_marks.h"

#include <cstdint>
#include <optional>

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

// A non-negative integer member; none when absent; false in `ok` when of another kind.
std::optional<std::int64_t> count_member(const json::object& o, const char* key, bool& ok) {
  const json::value* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64() && v->get_int64() >= 0) return v->get_int64();
  ok = false;
  return std::nullopt;
}

std::optional<ReplyCheckMark> mark_of(const json::value& entry) {
  if (!entry.is_object()) return std::nullopt;
  const json::object& o = entry.get_object();
  bool ok = true;
  ReplyCheckMark mark;
  mark.uid_validity = count_member(o, UID_VALIDITY, ok);
  const std::optional<std::int64_t> last_uid = count_member(o, LAST_UID, ok);
  mark.newest_internal_ms = count_member(o, NEWEST_INTERNAL_MS, ok);
  if (!ok || mark.uid_validity.has_value() != last_uid.has_value()) return std::nullopt;
  mark.last_uid = last_uid.value_or(0);
  return mark;
}

}  // namespace

std::filesystem::path reply_marks_path() { return paths::data_root() / REPLY_MARKS_FILE; }

ReplyMarks read_reply_marks(const std::filesystem::path& file) {
  const settings::RecordRead read = settings::read_record(file);
  ReplyMarks marks;
  if (read.state == settings::RecordRead::State::missing) return marks;
  const json::value* mailboxes = read.state == settings::RecordRead::State::object ? read.object.if_contains(MAILBOXES)
                                                                                   : nullptr;
  if (!mailboxes || !mailboxes->is_object()) {
    log::warning("reply_poller.marks_unreadable",
                 {{"state", read.state == settings::RecordRead::State::unreadable ? "unreadable" : "corrupt"}});
    return marks;
  }
  for (const auto& [account_id, entry] : mailboxes->get_object())
    if (std::optional<ReplyCheckMark> mark = mark_of(entry)) marks.emplace(std::string(account_id), *mark);
  return marks;
}

void write_reply_marks(const std::filesystem::path& file, const ReplyMarks& marks) {
  json::object mailboxes;
  for (const auto& [account_id, mark] : marks) {
    json::object entry;
    if (mark.uid_validity) {
      entry[UID_VALIDITY] = *mark.uid_validity;
      entry[LAST_UID] = mark.last_uid;
    }
    if (mark.newest_internal_ms) entry[NEWEST_INTERNAL_MS] = *mark.newest_internal_ms;
    if (!entry.empty()) mailboxes[account_id] = std::move(entry);
  }
  json::object record;
  record[MAILBOXES] = std::move(mailboxes);
  settings::write_json_atomic(file, record);
}

}  // namespace vokmar::tracking
