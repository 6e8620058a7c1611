/*
 * Sorts answers to campaign mails into outcomes and finds the addresses a delivery report names.
 * classify_reply runs its checks in a fixed order and returns at the first that holds, so moving a
 * check changes outcomes. The opt-out checks read normalised text without quoted lines or the
 * footer, while the bounce and automatic-reply wordings are looked for in the raw subject and
 * preview. The patterns are function-local statics, compiled on first use and shared afterwards.
 */
#include "vokmar/tracking/reply_classification.h"

#include <algorithm>
#include <vector>

#include "vokmar/core/text/casefold.h"
#include "vokmar/core/text/text.h"

namespace vokmar::tracking {

namespace regex = core::text::regex;
namespace text = core::text;
using regex::Regex;

namespace reply_patterns {

// The dot stands for one character of any kind but a line break: "delivery-failed" and
// "delivery_failed" match, "delivery\nfailed" does not. The closing \b keeps "bounced" from
// counting as "bounce".
const Regex& bounce() {
  static const Regex re(
      R"(\b(delivery.failed|undeliverable|mailer.daemon|non.deliverable|bounce|returned.mail|impossibile.consegnare|address.not.found|recipient.address.rejected|user.unknown|no.such.user|invalid.recipient)\b)",
      regex::kIgnoreCase);
  return re;
}

const Regex& fallback_email() {
  static const Regex re(R"(\b([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})\b)");
  return re;
}

const Regex& quote_header() {
  static const Regex re(
      R"((^-{2,}\s*(original message|messaggio originale|forwarded message|messaggio inoltrato)\s*-{2,}|^-{2,}\s*on\s.+\s(wrote|ha scritto)\s*:?\s*-{2,}$|^(da|from|de|von)\s*:\s*.*\S+@\S+|^am\s.+\sschrieb\s.+$|^.*[\d@].*\b(wrote|ha scritto|schrieb|a écrit|escribió)\s*:\s*$))",
      regex::kIgnoreCase);
  return re;
}

// No \b closes the pattern, so "opt-outs" matches through its first seven characters.
const Regex& opt_out() {
  static const Regex re(
      R"(\b(opt.?out|unsubscri\w*|disiscriv\w*|cancellami|cancellatemi|rimuovimi|rimuovetemi|non\s+(?:desidero|voglio)\s+(?:più\s+)?ricevere|(?:remove|delete)\s+me\s+from|stop\s+(?:contacting|emailing|sending|mandarmi|scrivermi)|basta\s+(?:mail|email|messaggi)|(?:do\s+not|don['’]?t)\s+contact\s+(?:me|us)\s+again|(?:take|remove)\s+(?:me|us)\s+(?:off|from)\s+(?:your|the|this)\s+(?:\w+\s+)?list|non\s+(?:contattatemi|contattarmi|contattateci)\s+più|(?:toglietemi|rimuovetemi)\s+dalla\s+(?:vostra\s+)?lista))",
      regex::kIgnoreCase);
  return re;
}

// Anchored at both ends: "stop !!!" matches, "stop grazie" does not.
const Regex& opt_out_exact() {
  static const Regex re(R"(^\s*(stop|basta)\s*[.!]*\s*$)", regex::kIgnoreCase);
  return re;
}

// "ooo" is listed here only; in a body it does not make an automatic reply.
const Regex& auto_reply_subject() {
  static const Regex re(
      R"((?:\bauto[- ]?reply\b|\bautomatic reply\b|\bautomated response\b|\brisposta automatica\b|\bout of (?:the )?office\b|\bfuori sede\b|\bfuori ufficio\b|\booo\b|\bassenza dall'?ufficio\b))",
      regex::kIgnoreCase);
  return re;
}

const Regex& auto_reply_body() {
  static const Regex re(
      R"((?:\bauto[- ]?reply\b|\bautomatic reply\b|\bautomated response\b|\brisposta automatica\b|\bout of (?:the )?office\b|\bfuori sede\b|\bfuori ufficio\b|\bassenza dall'?ufficio\b|\bassente fino al\b|\bnon sar[òo] raggiungibile\b|\bferie fino\b|\bvacation until\b|\bi\s?['’]?a?m currently out\b|\b(?:am|currently) on leave\b|\bon leave until\b|\bon (?:maternity|parental|sick) leave\b|\bmaternity leave\b))",
      regex::kIgnoreCase);
  return re;
}

// At most 40 characters may stand between "warning: message" and "delayed", enough for a message
// id.
const Regex& delay_warning() {
  static const Regex re(
      R"((?:\bthis is (?:just )?a warning\b|\bwarning message only\b|\bhas not yet been delivered\b|\bdelivery status notification \(delay\)|\bmail delivery warning\b|\bwarning: message\b.{0,40}\bdelayed\b))",
      regex::kIgnoreCase);
  return re;
}

const Regex& white_space() {
  static const Regex re(R"(\s+)");
  return re;
}

namespace {
// What follows a recipient label, shared by the two patterns below. Group 1 is the bare address,
// without "rfc822;" and the angle brackets, and collect() reads that group.
constexpr const char* ADDRESS = R"(\s*:\s*(?:rfc822\s*;)?\s*<?([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})>?)";
}  // namespace

const Regex& report_recipient() {
  // kMultiline lets ^ match at the start of each line instead of only at the start of the body.
  static const Regex re(std::string(R"(^[ \t]*(?:Final-Recipient|Original-Recipient))") + ADDRESS,
                        regex::kIgnoreCase | regex::kMultiline);
  return re;
}

const Regex& other_recipient() {
  static const Regex re(std::string(R"(^[ \t]*(?:Original-To|To))") + ADDRESS, regex::kIgnoreCase | regex::kMultiline);
  return re;
}

}  // namespace reply_patterns

namespace {

// A search on these short texts that gives up at its limits finds nothing.
bool found(const Regex& re, std::string_view subject) {
  try {
    return re.search(subject).has_value();
  } catch (const regex::RegexLimitError&) {
    return false;
  }
}

bool matches_at_start(const Regex& re, std::string_view subject) {
  try {
    return re.match(subject).has_value();
  } catch (const regex::RegexLimitError&) {
    return false;
  }
}

// Python's str.replace(old, new) for every occurrence, left to right.
std::string replace_all(std::string_view s, std::string_view old, std::string_view replacement) {
  std::string out;
  std::size_t pos = 0;
  // `old` must not be empty: it would be found at `pos` each time without moving on, and the loop
  // would not end. The caller passes only a footer of several words.
  for (std::size_t at; (at = s.find(old, pos)) != std::string_view::npos; pos = at + old.size()) {
    out.append(s.substr(pos, at - pos));
    out.append(replacement);
  }
  out.append(s.substr(pos));
  return out;
}

// Group 1 of every match, in order; what was found before a limit was reached counts.
void collect(const Regex& re, std::string_view body, std::vector<std::string_view>& out) {
  try {
    re.for_each(body, [&](const regex::Match& m) {
      out.push_back(m.group(1));
      return true;
    });
  } catch (const regex::RegexLimitError&) {
  }
}

}  // namespace

// Answer and footer both go through here, so a footer that came back re-wrapped or in capitals can
// still be found as a plain substring.
std::string _normalize_ws(std::string_view input) {
  std::string collapsed;
  try {
    collapsed = reply_patterns::white_space().sub(input, " ");
  } catch (const regex::RegexLimitError&) {
    collapsed.clear();
    for (const std::string& word : text::split(input)) {  // the same result, word by word
      if (!collapsed.empty()) collapsed += ' ';
      collapsed += word;
    }
  }
  return text::casefold(text::strip(collapsed));
}

std::string _strip_quoted_text(std::string_view body) {
  std::string out;
  bool first = true;
  for (const std::string& line : text::splitlines(body)) {
    // Trimmed for the tests only; the line itself is kept with its blanks.
    const std::string_view trimmed = text::strip(line);
    if (!trimmed.empty() && trimmed.front() == '>') continue;
    if (found(reply_patterns::quote_header(), trimmed)) break;
    // A flag and not out.empty(): after a kept blank first line `out` is still empty, and its line
    // break would be lost.
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

bool _is_delay_warning(const std::vector<core::mail::ReportRecipient>& recipients) {
  // Without this a report with no recipient blocks would pass the loop as delayed and be dropped
  // instead of counting as a failure.
  if (recipients.empty()) return false;
  for (const core::mail::ReportRecipient& r : recipients) {
    // An Action outranks the Status: "failed" with 4.4.7 is no delay, while an empty Action with
    // 4.2.2 is one.
    const bool delayed = r.action.empty() ? r.status.starts_with('4') : text::lower(r.action) == "delayed";
    if (!delayed) return false;
  }
  return true;
}

bool _reports_failure(const std::vector<core::mail::ReportRecipient>& recipients) {
  // Only reports of success (asked for by the sender, which this system never does) say all went
  // well: any other report, its recipient blocks missing or unreadable, tells of a failure.
  for (const core::mail::ReportRecipient& r : recipients) {
    const std::string action = text::lower(r.action);
    // With neither Action nor Status the block counts as a failure, since the empty Status does
    // not start with "2".
    if (action.empty() ? !r.status.starts_with('2') : action != "delivered" && action != "relayed" && action != "expanded")
      return true;
  }
  // Reached with blocks only when each of them reported success.
  return recipients.empty();
}

std::vector<std::string> _bounced_recipient_candidates(std::string_view body, std::string_view own_address) {
  std::vector<std::string> out;
  if (body.empty()) return out;
  std::vector<std::string_view> candidates;
  // The order of these three calls is the order of preference. The last pattern also finds the
  // labelled addresses again, which the check for repeats below drops.
  collect(reply_patterns::report_recipient(), body, candidates);
  collect(reply_patterns::other_recipient(), body, candidates);
  collect(reply_patterns::fallback_email(), body, candidates);
  const std::string own = text::lower(text::strip(own_address));
  for (std::string_view candidate : candidates) {
    std::string address = text::lower(text::strip(candidate));
    // An empty `own` excludes nothing, because empty addresses are already skipped.
    if (address.empty() || address == own || _is_bounce_sender(address)) continue;
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(std::move(address));
  }
  return out;
}

std::optional<std::string> _extract_bounced_recipient(std::string_view body, std::string_view own_address) {
  std::vector<std::string> candidates = _bounced_recipient_candidates(body, own_address);
  if (candidates.empty()) return std::nullopt;
  return std::move(candidates.front());
}

std::string_view _classify_message(std::string_view subject, std::string_view body_preview, std::string_view from_email,
                                   const std::optional<std::string>& known_footer) {
  return *classify_reply(subject, body_preview, from_email, known_footer, ReplySignals{});
}

std::optional<std::string_view> classify_reply(std::string_view subject, std::string_view body_preview,
                                               std::string_view from_email,
                                               const std::optional<std::string>& known_footer,
                                               const ReplySignals& signals) {
  // Ahead of the sender check, since delay warnings come from mail systems too and would otherwise
  // end as bounces.
  if (_is_delay_warning(signals.report_recipients)) return std::nullopt;
  // A report without delivery-status fields that says it is only a warning.
  if (signals.report_recipients.empty() && (signals.delivery_status || _is_bounce_sender(from_email))) {
    std::string wording;
    wording.append(subject).append(" ").append(body_preview);
    if (found(reply_patterns::delay_warning(), wording)) return std::nullopt;
  }
  if (_is_bounce_sender(from_email)) return REPLY_BOUNCED;
  if (signals.delivery_status && _reports_failure(signals.report_recipients)) return REPLY_BOUNCED;
  std::string wording;
  wording.reserve(subject.size() + 1 + body_preview.size());
  wording.append(subject).append(" ").append(body_preview);
  // Reads the whole preview, so report wording in a quoted line ("> Delivery failed") also makes a
  // bounce.
  if (found(reply_patterns::bounce(), wording)) return REPLY_BOUNCED;

  // Quoted text has to go first: normalising turns line breaks into spaces, and the quote marks
  // and headers could no longer be told by line.
  std::string fresh_scan = _normalize_ws(_strip_quoted_text(body_preview));
  std::string subject_scan = _normalize_ws(subject);

  if (known_footer && !known_footer->empty()) {
    const std::string footer_norm = _normalize_ws(*known_footer);
    // A footer of one word such as "opt-out" would, if subtracted, erase the very request of a
    // recipient who wrote just that.
    if (!footer_norm.empty() && text::split(footer_norm).size() >= _FOOTER_SUBTRACT_MIN_WORDS) {
      // A space takes the footer's place so that the words on either side do not run together.
      fresh_scan = std::string(text::strip(replace_all(fresh_scan, footer_norm, " ")));
      subject_scan = std::string(text::strip(replace_all(subject_scan, footer_norm, " ")));
    }
  }

  if (found(reply_patterns::opt_out(), subject_scan + " " + fresh_scan)) return REPLY_OPTED_OUT;
  // Tested apart from the joined text above, where a subject "re: x" in front would keep a bare
  // "stop" from matching.
  if (matches_at_start(reply_patterns::opt_out_exact(), fresh_scan)) return REPLY_OPTED_OUT;
  if (matches_at_start(reply_patterns::opt_out_exact(), subject_scan)) return REPLY_OPTED_OUT;

  // After the opt-outs, so an automatic answer that asks for removal is still honoured as an
  // opt-out.
  if (signals.auto_submitted) return REPLY_AUTO_REPLIED;

  if (found(reply_patterns::auto_reply_subject(), subject) || found(reply_patterns::auto_reply_body(), body_preview))
    return REPLY_AUTO_REPLIED;
  return REPLY_REPLIED;
}

}  // namespace vokmar::tracking
