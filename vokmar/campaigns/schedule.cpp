#include "vokmar/campaigns/schedule.h"

#include <chrono>

#include "vokmar/campaigns/errors.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/campaigns.h"

namespace vokmar::campaigns {
namespace {

using namespace std::chrono;

[[noreturn]] void refuse() { throw InvalidScheduleError(INVALID_SCHEDULE_TEXT); }

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void expect(char c) {
    if (!take(c)) refuse();
  }
  // Exactly `n` ASCII digits.
  int digits(int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      const char c = peek();
      if (c < '0' || c > '9') refuse();
      v = v * 10 + (c - '0');
      ++i_;
    }
    return v;
  }
  // One to six ASCII digits, as microseconds.
  int fraction() {
    int v = 0, n = 0;
    while (peek() >= '0' && peek() <= '9') {
      if (++n > 6) refuse();
      v = v * 10 + (peek() - '0');
      ++i_;
    }
    if (n == 0) refuse();
    for (; n < 6; ++n) v *= 10;
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

std::string replace_z(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == 'Z')
      out += "+00:00";
    else
      out += c;
  }
  return out;
}

}  // namespace

core::Instant parse_scheduled_at(std::string_view text) {
  const std::string s = replace_z(text);
  Cursor in(s);
  const int y = in.digits(4);
  in.expect('-');
  const int mo = in.digits(2);
  in.expect('-');
  const int d = in.digits(2);
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                 date::day{static_cast<unsigned>(d)}};
  if (y < 1 || !ymd.ok()) refuse();

  int h = 0, mi = 0, sec = 0, micro = 0;
  if (in.take('T') || in.take(' ')) {
    h = in.digits(2);
    in.expect(':');
    mi = in.digits(2);
    if (in.take(':')) {
      sec = in.digits(2);
      if (in.take('.')) micro = in.fraction();
    }
    if (h > 23 || mi > 59 || sec > 59) refuse();
  }
  minutes offset{0};
  if (in.peek() == '+' || in.peek() == '-') {
    const bool negative = in.peek() == '-';
    in.take(in.peek());
    const int oh = in.digits(2);
    in.expect(':');
    const int om = in.digits(2);
    if (oh > 23 || om > 59) refuse();
    offset = minutes(oh * 60 + om) * (negative ? -1 : 1);
  }
  if (!in.done()) refuse();

  const core::Instant local = date::sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + microseconds(micro);
  const core::Instant utc = local - offset;
  const auto utc_year = date::year_month_day(date::floor<date::days>(utc)).year();
  if (utc_year < date::year{1} || utc_year > date::year{9999}) refuse();
  return utc;
}

std::optional<core::DateTime> schedule_campaign_send(const std::string& campaign_id,
                                                     const std::optional<std::string>& scheduled_at) {
  return db::session_scope([&](db::Session& s) {
    auto campaign = s.get<models::Campaign>(campaign_id);
    if (!campaign) throw CampaignNotFoundError(CAMPAIGN_NOT_FOUND_TEXT);
    if (scheduled_at && !scheduled_at->empty())
      campaign->scheduled_send_at = core::utc_datetime(parse_scheduled_at(*scheduled_at));
    else
      campaign->scheduled_send_at.reset();
    s.update(*campaign);
    return campaign->scheduled_send_at;
  });
}

}  // namespace vokmar::campaigns
