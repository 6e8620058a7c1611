/*
 * Turns campaigns into JSON and runs their creation, reading, update and listing against the
 * database. Both writes clean the signature and check the language, and a scoped caller's mailbox
 * is checked inside the session that stores the row. They then read the row back in that same
 * session, so the caller gets the stored form. Two separate writers produce the JSON, one building
 * an object and one appending text, and a change to a key, its place or its null handling has to
 * be made in both.
 */
#include "vokmar/campaigns/records.h"

#include "vokmar/campaigns/errors.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/language/table.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/users.h"
#include "vokmar/signatures/sanitizer.h"

namespace vokmar::campaigns {

using models::Campaign;

// The comparison is exact: "Lei" or "tu " with a trailing blank is refused.
bool is_formality(std::string_view value) noexcept { return value.empty() || value == "lei" || value == "tu"; }

// The object keeps its keys in insertion order, so the order of these assignments is the order in
// the answer.
boost::json::object campaign_json(const Campaign& c) {
  boost::json::object o;
  o["id"] = c.id;
  o["name"] = *c.name;
  // A missing description is written as "", while a missing scheduled_send_at is written as null.
  o["description"] = c.description.value_or("");
  o["event_reference"] = *c.event_reference;
  o["signature_block"] = *c.signature_block;
  o["signature_html"] = c.signature_html;
  o["opt_out_text"] = *c.opt_out_text;
  o["sender_account_id"] = *c.sender_account_id;
  o["created_by_user_id"] = *c.created_by_user_id;
  o["style_guide_version"] = c.style_guide_version;
  o["created_at"] = core::isoformat(c.created_at);
  if (c.scheduled_send_at)
    o["scheduled_send_at"] = core::isoformat(*c.scheduled_send_at);
  else
    o["scheduled_send_at"] = nullptr;
  o["default_email_language"] = c.default_email_language;
  o["formality"] = c.formality;
  return o;
}

namespace {

// These options have to give the same bytes as core::text::json::dumps_compact_utf8, against which
// the tests compare the list text.
constexpr core::text::json::Options ANSWER_TEXT{
    .ensure_ascii = false, .separators = core::text::json::Separators::compact, .allow_nan = false};

// Appends the key (already in its written form, with its separators) and the text as a string.
void put(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  core::text::json::append_string(out, value, ANSWER_TEXT);
}

// An absent text counts as zero, so the estimate never reads an empty value.
std::size_t size_of(const models::Required<std::string>& v) { return v.has_value() ? v.get().size() : 0; }
std::size_t size_of(const std::optional<std::string>& v) { return v ? v->size() : 0; }

// Room for one campaign: its texts, the keys and the two instants.
std::size_t written_size(const Campaign& c) {
  // Only an estimate: escaping can make a text longer than its size, and then the string simply
  // grows past the reserved room.
  constexpr std::size_t fixed = 400;
  return fixed + c.id.size() + size_of(c.name) + size_of(c.description) + size_of(c.event_reference) +
         size_of(c.signature_block) + c.signature_html.size() + size_of(c.opt_out_text) +
         size_of(c.sender_account_id) + size_of(c.created_by_user_id) + c.style_guide_version.size() +
         c.default_email_language.size() + c.formality.size();
}

void append_campaign(std::string& out, const Campaign& c) {
  put(out, "{\"id\":", c.id);
  put(out, ",\"name\":", *c.name);
  // Both branches are views, so the stored description is not copied just to be appended.
  put(out, ",\"description\":", c.description ? std::string_view(*c.description) : std::string_view());
  put(out, ",\"event_reference\":", *c.event_reference);
  put(out, ",\"signature_block\":", *c.signature_block);
  put(out, ",\"signature_html\":", c.signature_html);
  put(out, ",\"opt_out_text\":", *c.opt_out_text);
  put(out, ",\"sender_account_id\":", *c.sender_account_id);
  put(out, ",\"created_by_user_id\":", *c.created_by_user_id);
  put(out, ",\"style_guide_version\":", c.style_guide_version);
  put(out, ",\"created_at\":", core::isoformat(c.created_at));
  // The null goes out as a literal because put would write it as a quoted string.
  if (c.scheduled_send_at)
    put(out, ",\"scheduled_send_at\":", core::isoformat(*c.scheduled_send_at));
  else
    out += ",\"scheduled_send_at\":null";
  put(out, ",\"default_email_language\":", c.default_email_language);
  put(out, ",\"formality\":", c.formality);
  out += '}';
}

}  // namespace

std::string campaigns_json_text(const std::vector<Campaign>& campaigns) {
  // Starts at 2 for the enclosing brackets.
  std::size_t size = 2;
  for (const auto& c : campaigns) size += written_size(c);
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < campaigns.size(); ++i) {
    // The comma comes before each campaign but the first, so an empty list gives "[]".
    if (i) out += ',';
    append_campaign(out, campaigns[i]);
  }
  out += ']';
  return out;
}

std::string resolve_campaign_signature_html(std::string_view raw_html) {
  // Trimming comes first, so a value such as "   \n " ends as "" without reaching the sanitizer,
  // and other markup is stored without its outer blanks.
  const std::string_view trimmed = core::text::strip(raw_html);
  if (trimmed.empty()) return "";
  return signatures::sanitize_signature_html(trimmed);
}

void check_default_email_language(const std::string& value) {
  // Only a truly empty value means no default. A text of blanks goes on to the lookup and is
  // refused there.
  if (value.empty()) return;
  // Only the primary code is looked up and the value itself is left alone: "EN-us" passes and is
  // stored as "EN-us".
  if (core::language::is_supported(core::language::primary_code(value))) return;
  throw UnsupportedLanguageError("Lingua email predefinita non supportata: " + core::text::py_repr(value));
}

namespace {

// Without a scope nothing is looked up, so an unrestricted caller may name a mailbox that does not
// exist. For a member, a missing mailbox and one owned by somebody else raise the same error,
// which does not reveal which of the two it was.
void check_own_mailbox(db::Session& s, const std::optional<std::string>& scope, const std::string& account_id) {
  if (!scope) return;
  auto account = s.get<models::SenderAccount>(account_id);
  if (!account || *account->owner_user_id != *scope) throw SenderAccountNotFoundError(SENDER_ACCOUNT_NOT_FOUND_TEXT);
}

}  // namespace

std::vector<Campaign> list_campaigns(const std::optional<std::string>& scope) {
  return db::read_scope([&](db::Session& s) {
    if (scope) return s.select<Campaign>("WHERE created_by_user_id = ?", *scope);
    return s.select<Campaign>();
  });
}

Campaign create_campaign(CreateCampaignRequest request, const std::optional<std::string>& scope) {
  // The cleaning and the language check need no database, so they run before the session opens.
  request.signature_html = resolve_campaign_signature_html(request.signature_html);
  check_default_email_language(request.default_email_language);
  if (scope) request.created_by_user_id = *scope;
  return db::session_scope([&](db::Session& s) {
    check_own_mailbox(s, scope, request.sender_account_id);
    Campaign c;
    c.name = request.name;
    c.description = request.description;
    c.event_reference = request.event_reference;
    c.signature_block = request.signature_block;
    c.signature_html = request.signature_html;
    c.opt_out_text = request.opt_out_text;
    c.sender_account_id = request.sender_account_id;
    c.created_by_user_id = request.created_by_user_id;
    c.style_guide_version = request.style_guide_version;
    c.default_email_language = request.default_email_language;
    c.formality = request.formality;
    s.insert(c);
    // Reading the row back returns the values as the database holds them, including those the
    // request does not carry, such as created_at.
    return s.get<Campaign>(c.id).value();
  });
}

Campaign get_campaign(const std::string& campaign_id) {
  auto c = db::read_scope([&](db::Session& s) { return s.get<Campaign>(campaign_id); });
  if (!c) throw CampaignNotFoundError(CAMPAIGN_NOT_FOUND_TEXT);
  return *c;
}

Campaign update_campaign(const std::string& campaign_id, UpdateCampaignRequest request,
                         const std::optional<std::string>& scope) {
  return db::session_scope([&](db::Session& s) {
    auto c = s.get<Campaign>(campaign_id);
    if (!c) throw CampaignNotFoundError(CAMPAIGN_NOT_FOUND_TEXT);
    // The cleaned text replaces the one in the request, which is what the assignments below store.
    // All three checks come before the first assignment, so a refused field leaves the others
    // unchanged too.
    if (request.signature_html) request.signature_html = resolve_campaign_signature_html(*request.signature_html);
    if (request.default_email_language) check_default_email_language(*request.default_email_language);
    if (request.sender_account_id) check_own_mailbox(s, scope, *request.sender_account_id);

    // A given empty text is a real change: name "" overwrites the stored name, and only an absent
    // field is skipped. The request has no created_by_user_id, so an update cannot change the
    // owner.
    if (request.name) c->name = *request.name;
    if (request.description) c->description = *request.description;
    if (request.event_reference) c->event_reference = *request.event_reference;
    if (request.signature_block) c->signature_block = *request.signature_block;
    if (request.signature_html) c->signature_html = *request.signature_html;
    if (request.opt_out_text) c->opt_out_text = *request.opt_out_text;
    if (request.sender_account_id) c->sender_account_id = *request.sender_account_id;
    if (request.style_guide_version) c->style_guide_version = *request.style_guide_version;
    if (request.default_email_language) c->default_email_language = *request.default_email_language;
    if (request.formality) c->formality = *request.formality;
    s.update(*c);
    return s.get<Campaign>(campaign_id).value();
  });
}

}  // namespace vokmar::campaigns
