#include "vokmar/campaigns/list_text.h"

#include <algorithm>
#include <atomic>

#include <sqlite3.h>

#include "vokmar/core/text/json_text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/columns.h"
#include "vokmar/models/table.h"

namespace vokmar::campaigns {

namespace {

constexpr core::text::json::Options ANSWER_TEXT{
    .ensure_ascii = false, .separators = core::text::json::Separators::compact, .allow_nan = false};

constexpr std::string_view TABLE = "campaign";

// The columns in the order of the answer's keys; each key is written with its separators.
enum Column : int {
  ID, NAME, DESCRIPTION, EVENT_REFERENCE, SIGNATURE_BLOCK, SIGNATURE_HTML, OPT_OUT_TEXT, SENDER_ACCOUNT_ID,
  CREATED_BY_USER_ID, STYLE_GUIDE_VERSION, CREATED_AT, SCHEDULED_SEND_AT, DEFAULT_EMAIL_LANGUAGE, FORMALITY
};
constexpr std::string_view COLUMN_NAMES[] = {
    "id", "name", "description", "event_reference", "signature_block", "signature_html", "opt_out_text",
    "sender_account_id", "created_by_user_id", "style_guide_version", "created_at", "scheduled_send_at",
    "default_email_language", "formality"};
constexpr std::string_view KEYS[] = {
    "{\"id\":", ",\"name\":", ",\"description\":", ",\"event_reference\":", ",\"signature_block\":",
    ",\"signature_html\":", ",\"opt_out_text\":", ",\"sender_account_id\":", ",\"created_by_user_id\":",
    ",\"style_guide_version\":", ",\"created_at\":", ",\"scheduled_send_at\":", ",\"default_email_language\":",
    ",\"formality\":"};

// Same statement (and so the same plan and row order) as reading the records.
constexpr db::Sql ALL =
    "SELECT id, name, description, event_reference, signature_block, signature_html, opt_out_text, "
    "sender_account_id, created_by_user_id, style_guide_version, created_at, scheduled_send_at, "
    "default_email_language, formality FROM \"campaign\"";
constexpr db::Sql SCOPED =
    "SELECT id, name, description, event_reference, signature_block, signature_html, opt_out_text, "
    "sender_account_id, created_by_user_id, style_guide_version, created_at, scheduled_send_at, "
    "default_email_language, formality FROM \"campaign\" WHERE created_by_user_id = ?";

[[noreturn]] void refuse(Column c) { models::detail::throw_bad_value(TABLE, COLUMN_NAMES[c]); }

// The text of a column as a text record field reads it; none for NULL.
std::optional<std::string_view> stored_text(sqlite3_stmt* st, Column c) {
  sqlite3_value* v = sqlite3_column_value(st, c);
  const auto* text = sqlite3_value_text(v);
  if (!text) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
    if (sqlite3_value_bytes(v) != 0) throw std::bad_alloc();
    return std::string_view();
  }
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

void put_text(std::string& out, sqlite3_stmt* st, Column c) {
  const auto text = stored_text(st, c);
  if (!text) refuse(c);
  out += KEYS[c];
  core::text::json::append_string(out, *text, ANSWER_TEXT);
}

void put_instant(std::string& out, sqlite3_stmt* st, Column c, bool nullable) {
  out += KEYS[c];
  const auto text = stored_text(st, c);
  if (!text) {
    if (!nullable) refuse(c);
    out += "null";
    return;
  }
  if (!append_stored_instant(out, *text)) refuse(c);
}

void put_row(std::string& out, sqlite3_stmt* st) {
  put_text(out, st, ID);
  put_text(out, st, NAME);
  out += KEYS[DESCRIPTION];
  core::text::json::append_string(out, stored_text(st, DESCRIPTION).value_or(std::string_view()), ANSWER_TEXT);
  for (Column c : {EVENT_REFERENCE, SIGNATURE_BLOCK, SIGNATURE_HTML, OPT_OUT_TEXT, SENDER_ACCOUNT_ID,
                   CREATED_BY_USER_ID, STYLE_GUIDE_VERSION})
    put_text(out, st, c);
  put_instant(out, st, CREATED_AT, false);
  put_instant(out, st, SCHEDULED_SEND_AT, true);
  put_text(out, st, DEFAULT_EMAIL_LANGUAGE);
  put_text(out, st, FORMALITY);
  out += '}';
}

// Room for about as much as the last answer of the same kind (the whole list, or one owner's),
// so that the text is allocated once instead of growing step by step; a text much smaller than
// its room gives the rest back.
std::atomic<std::size_t> last_size[2] = {0, 0};
constexpr std::size_t SLACK = 4096;

}  // namespace

bool append_stored_instant(std::string& out, std::string_view stored) {
  if (core::parse_written_instant(stored)) {
    // "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00": the fraction only when it is not zero.
    out += '"';
    out.append(stored.data(), 10);
    out += 'T';
    out.append(stored.data() + 11, 8);
    if (stored.substr(20) != "000000") out.append(stored.data() + 19, 7);
    out += "+00:00\"";
    return true;
  }
  // Any other readable form goes the records' way.
  std::optional<core::DateTime> value = core::parse_stored_instant(stored);
  if (!value) return false;
  out += '"';
  out += core::isoformat(*value);
  out += '"';
  return true;
}

std::string campaigns_list_text(const std::optional<std::string>& scope) {
  std::atomic<std::size_t>& last = last_size[scope ? 1 : 0];
  std::string out;
  out.reserve(last.load(std::memory_order_relaxed) + SLACK);
  out += '[';
  auto write = [&out](sqlite3_stmt* st) {
    if (out.size() > 1) out += ',';
    put_row(out, st);
  };
  db::read_scope([&](db::Session& s) {
    if (scope)
      s.for_each_row(SCOPED, write, *scope);
    else
      s.for_each_row(ALL, write);
  });
  out += ']';
  last.store(out.size(), std::memory_order_relaxed);
  if (out.capacity() > 2 * out.size() + SLACK) out.shrink_to_fit();
  return out;
}

}  // namespace vokmar::campaigns
