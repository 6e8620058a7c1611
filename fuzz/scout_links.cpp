// The scout's reading of a company's home page: the anchor walk, the candidate links and their
// selection, page text, address normalisation, domain rules and the URL toolkit. Whatever comes
// in, nothing crashes; the walk gives exactly the anchor pattern's matches (on valid UTF-8 small
// enough for the pattern's own search); candidates are same-site http(s) addresses with a score of
// 2 or 3 and keys of their own, and a selection holds at most 12 of them.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "vokmar/core/errors.h"
#include "vokmar/core/scout/domains.h"
#include "vokmar/core/scout/links.h"
#include "vokmar/core/scout/page_text.h"
#include "vokmar/core/text/text.h"
#include "vokmar/core/url/url.h"

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

void require(bool condition) {
  if (!condition) fail();
}

void check_anchors(std::string_view html) {
  using namespace vokmar::core;
  const std::vector<scout::Anchor> walked = scout::find_anchors(html);
  std::size_t previous_end = 0;
  for (const scout::Anchor& a : walked) {
    require(a.start >= previous_end && a.start < a.end && a.end <= html.size());
    require(a.href_group >= 1 && a.href_group <= 3);
    require(a.start < a.href_start && a.href_start <= a.href_end && a.href_end < a.text_start);
    require(a.text_start <= a.text_end && a.text_end < a.end);
    previous_end = a.end;
  }
  // The pattern's own search is the reference; it is quadratic on some pages, so only small ones.
  if (html.size() > 4096 || !text::is_valid_utf8(html)) return;
  std::vector<text::regex::Match> matches;
  try {
    matches = scout::anchor_re().find_all(html);
  } catch (const text::regex::RegexLimitError&) {
    return;
  }
  require(matches.size() == walked.size());
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const text::regex::Match& m = matches[i];
    const scout::Anchor& a = walked[i];
    require(m.start() == a.start && m.end() == a.end);
    for (std::size_t g = 1; g <= 3; ++g) {
      require(m.matched(g) == (static_cast<std::size_t>(a.href_group) == g));
      if (m.matched(g)) require(m.start(g) == a.href_start && m.end(g) == a.href_end);
    }
    require(m.start(4) == a.text_start && m.end(4) == a.text_end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vokmar::core;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  check_anchors(input);
  const std::string valid = text::to_valid_utf8(input);
  if (valid != input) check_anchors(valid);

  // A page as the fetcher hands it on (decoded text) on a site based at a subdomain.
  const std::string base = "https://www.zambrin.it/chi-siamo/";
  const std::vector<scout::Candidate> candidates = scout::_candidates_from_links(valid, base, "zambrin.it");
  std::set<std::string> keys;
  for (const scout::Candidate& c : candidates) {
    require(c.score == scout::SCORE_HIGH || c.score == scout::SCORE_MEDIUM);
    require(c.url.starts_with("http://") || c.url.starts_with("https://"));
    require(keys.insert(c.key).second);
    require(scout::_norm_key(c.url) == c.key);
    std::optional<url::SplitResult> split = url::urlsplit(c.url);
    require(split.has_value() && scout::_same_domain(url::hostname(split->netloc), "zambrin.it"));
  }
  require(scout::_select(candidates, {"zambrin.it"}).size() <= scout::MAX_DISCOVERED);

  // The short pieces of the input as texts of their own: hrefs, addresses, domains, bases.
  const std::string_view piece = input.substr(0, 512);
  const std::string piece_text = text::to_valid_utf8(piece);
  (void)scout::strip_tags(input);
  (void)scout::_normalize_email(piece_text);
  (void)scout::_canonical_page_url(piece_text, base, "zambrin.it");
  (void)scout::_score(piece_text, piece_text);
  (void)scout::normalize_domain(piece_text);
  (void)scout::domain_of_url(piece_text);
  (void)scout::domain_of_email(piece_text);
  (void)scout::registrable_label(piece_text);
  try {
    const scout::SiteBase site = scout::_normalize_base(piece_text);
    require(site.origin.find("://") != std::string::npos);
    (void)scout::_candidates_from_links(valid.substr(0, 4096), site.origin + "/", site.domain);
  } catch (const ValueError&) {
  }
  const std::size_t half = piece.size() / 2;
  (void)url::urljoin(piece.substr(0, half), piece.substr(half));
  if (std::optional<url::SplitResult> split = url::urlsplit(piece)) (void)url::hostname(split->netloc);
  require(text::is_valid_utf8(url::unquote(piece_text)));
  (void)url::quote(piece, piece.substr(0, 4));
  return 0;
}
