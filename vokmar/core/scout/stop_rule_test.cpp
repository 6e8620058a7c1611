#include "vokmar/core/scout/stop_rule.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scout_engine_fakes.h"

namespace vokmar::core::scout {
namespace {

using testing::ditta_page;
using Mailboxes = std::vector<std::pair<std::string, std::string>>;

const CandidateCompany kDitta{"Ditta 1", "ditta1.it", "https://ditta1.it"};

FetchedPage page(const std::string& path, const Mailboxes& mailboxes, int status = 200) {
  return ditta_page(1, path, mailboxes, status);
}

FetchedPage foreign(const std::string& path, const std::string& address) {
  return {"https://ditta1.it" + path, 200,
          "<html><body><p>Luca Neri <a href=\"mailto:" + address + "\">scrivi</a></p></body></html>"};
}

struct StopCase {
  std::string name;
  int personal_needed;
  std::vector<FetchedPage> pages;
  std::vector<bool> after_each;  // the answer after the first 1, 2, ... pages
};

TEST(ScoutStopRule, AnswersAfterEachPage) {
  const Mailboxes mario = {{"mario.rossi", "Mario Rossi"}};
  const Mailboxes anna = {{"anna.verdi", "Anna Verdi"}};
  const Mailboxes info = {{"info", ""}};
  const Mailboxes pec = {{"pec", ""}};
  const std::vector<StopCase> cases = {
      {"people_mode_one_personal", 1, {page("/", mario)}, {true}},
      {"companies_same_personal_twice_counts_once", 2, {page("/", mario), page("/team", mario), page("/c", info)},
       {false, false, true}},
      {"companies_two_personal", 2, {page("/", mario), page("/team", anna)}, {false, true}},
      {"companies_personal_and_generic_on_one_page", 2, {page("/", {{"mario.rossi", "Mario Rossi"}, {"info", ""}})},
       {true}},
      {"generic_alone_never", 2, {page("/", info), page("/c", {{"vendite", ""}})}, {false, false}},
      {"pec_never_counts", 1, {page("/", pec), page("/c", {{"ditta1", ""}})}, {false, false}},
      {"unread_pages_add_nothing", 1, {page("/", mario, 404), page("/c", mario, 301), FetchedPage{"https://ditta1.it/e", 200, ""}},
       {false, false, false}},
      {"personal_on_another_company_domain", 1, {foreign("/", "luca.neri@altra-ditta.it")}, {false}},
      {"free_mail_personal_counts_without_own_mailbox", 1, {foreign("/", "luca.neri@gmail.com")}, {true}},
  };
  for (const StopCase& c : cases) {
    const ShouldStop stop = _should_stop_for(kDitta, c.personal_needed);
    EXPECT_FALSE(stop({})) << c.name;
    std::vector<FetchedPage> read;
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      read.push_back(c.pages[i]);
      EXPECT_EQ(stop(read), c.after_each[i]) << c.name << " after page " << i + 1;
    }
  }
}

TEST(ScoutStopRule, TheDefaultNeedsTwoPersonalAddresses) {
  const ShouldStop stop = _should_stop_for(kDitta);
  EXPECT_FALSE(stop({page("/", {{"mario.rossi", "Mario Rossi"}})}));
  EXPECT_TRUE(stop({page("/", {{"mario.rossi", "Mario Rossi"}}), page("/t", {{"anna.verdi", "Anna Verdi"}})}));
}

TEST(ScoutStopRule, APageChangedUnderAKnownAddressIsReadAgain) {
  const ShouldStop stop = _should_stop_for(kDitta, 1);
  EXPECT_FALSE(stop({page("/", {{"info", ""}})}));
  // The same address now delivers another page: its contacts replace the remembered ones.
  EXPECT_TRUE(stop({page("/", {{"mario.rossi", "Mario Rossi"}})}));
  EXPECT_FALSE(stop({page("/", {{"info", ""}})}));
  // Each predicate remembers only its own pages.
  const ShouldStop other = _should_stop_for(kDitta, 1);
  EXPECT_FALSE(other({page("/", {{"info", ""}})}));
}

TEST(ScoutStopRule, UsablePagesKeepReadPagesInOrder) {
  const std::vector<FetchedPage> pages = {page("/a", {}), page("/b", {}, 301), page("/c", {}, 404),
                                          FetchedPage{"https://ditta1.it/d", 200, ""}, page("/e", {})};
  std::vector<std::string> urls;
  for (const FetchedPage& p : _usable_pages(pages)) urls.push_back(p.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://ditta1.it/a", "https://ditta1.it/e"}));
}

}  // namespace
}  // namespace vokmar::core::scout
