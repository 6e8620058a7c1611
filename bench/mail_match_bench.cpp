// The mail client's match of a page's senders against the address book: a page of 200 messages
// (150 senders known, in mixed letter case, 50 unknown) against 200,000 prospects and 400,000
// participations over 50 campaigns. Beside it, in the same run, python3's sqlite3 running the same
// three statements (contacts by lower(email), their participations' campaign names, the legacy
// campaigns) on the same file with the same page cache. Prints the best time per page of each
// and the ratio (goal: at most 1.5x the peer's), the query plan of the contacts' statement (goal:
// a search of ix_prospect_lower_email), and, in three batches, the event loop's longest stall while
// 16 clients have pages matched at once (goal: none over 5 ms), beside an idle loop ticking at the
// same time and the processor time of the loop's thread (loop_cpu_ms).
// The Python side runs /usr/bin/python3, or the interpreter named by VOKMAR_TEST_PYTHON.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bench/support/python_pages.h"
#include "bench/support/research_fakes.h"
#include "tests/support/temp_database.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/db/schema.h"
#include "vokmar/mail_client/mail_service.h"
#include "vokmar/mail_client/sender_match.h"
#include "vokmar/models/all.h"
#include "vokmar/runtime/event_loop.h"

namespace {

using namespace vokmar;
using Clock = std::chrono::steady_clock;

constexpr int PROSPECTS = 200000;
constexpr int CAMPAIGNS = 50;
constexpr int PAGE = 200;
constexpr int KNOWN = 150;
constexpr int ROUNDS = 300;

std::string address(int i) { return "contatto." + std::to_string(i) + "@azienda" + std::to_string(i % 997) + ".it"; }

// The address book: 50 campaigns, the prospects (every third address stored in capitals), two
// participations each.
void fill(db::Session& s) {
  for (int c = 0; c < CAMPAIGNS; ++c)
    s.insert(models::Campaign{.id = "campaign-" + std::to_string(c), .name = "Campagna " + std::to_string(c),
                              .event_reference = std::string("e"), .signature_block = std::string("s"),
                              .opt_out_text = std::string("o"), .sender_account_id = std::string("m"),
                              .created_by_user_id = std::string("u")});
  for (int i = 0; i < PROSPECTS; ++i) {
    std::string email = address(i);
    if (i % 3 == 0) email = core::text::upper(email);
    const std::string id = "prospect-" + std::to_string(i);
    s.insert(models::Prospect{.id = id, .campaign_id = "campaign-" + std::to_string(i % CAMPAIGNS),
                              .full_name = "Contatto " + std::to_string(i), .email = email,
                              .category = std::string("x")});
    for (int k = 1; k <= 2; ++k)
      s.insert(models::CampaignProspect{.campaign_id = "campaign-" + std::to_string((i + 7 * k) % CAMPAIGNS),
                                        .prospect_id = id});
  }
}

std::vector<core::mail_client::MailMessageSummary> page() {
  std::vector<core::mail_client::MailMessageSummary> out;
  std::mt19937 random(11);
  for (int i = 0; i < PAGE; ++i) {
    std::string sender = i < KNOWN ? address(static_cast<int>(random() % PROSPECTS)) : "ignoto." + std::to_string(i) + "@altrove.it";
    if (i % 4 == 1) {
      std::string padded(1, ' ');
      padded += core::text::upper(sender);
      padded += ' ';
      sender = std::move(padded);
    }
    out.push_back({.uid = std::to_string(i), .folder = "INBOX", .from_name = "N", .from_email = sender,
                   .subject = "Oggetto"});
  }
  return out;
}

// The three statements with their IN lists, timed as the best of the rounds. Its one input file
// holds the database's path, the number of rounds and the page's addresses, one a line; it prints
// "page <seconds>", "rows <contacts read>" and "index_used <1 or 0>" for the first statement's plan.
constexpr const char* PYTHON_SIDE = R"PY(
import sqlite3, sys, time
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
path, rounds, emails = lines[0], int(lines[1]), [l for l in lines[2:] if l]
con = sqlite3.connect(path)
con.execute("PRAGMA cache_size = -65536")
def marks(n): return ", ".join("?" * n)
q1 = "SELECT id, email, full_name, created_at, campaign_id FROM prospect WHERE lower(email) IN (%s)" % marks(len(emails))
best = None
for _ in range(rounds):
    t0 = time.perf_counter()
    rows = con.execute(q1, emails).fetchall()
    ids = [r[0] for r in rows]
    parts = con.execute("SELECT campaign_prospect.prospect_id, campaign.name FROM campaign_prospect"
                        " JOIN campaign ON campaign.id = campaign_prospect.campaign_id"
                        " WHERE campaign_prospect.prospect_id IN (%s)" % marks(len(ids)), ids).fetchall()
    legacy = list({r[4] for r in rows if r[4]})
    names = con.execute("SELECT id, name FROM campaign WHERE id IN (%s)" % marks(len(legacy)), legacy).fetchall()
    t1 = time.perf_counter()
    best = t1 - t0 if best is None else min(best, t1 - t0)
print("page %.9f" % best)
print("rows %d" % len(rows))
plan = " ".join(row[-1] for row in con.execute("EXPLAIN QUERY PLAN " + q1, emails))
print("index_used %d" % ("ix_prospect_lower_email" in plan))
)PY";

std::map<std::string, double> run_python_side(const testing::TempDatabase& database,
                                              const std::vector<std::string>& emails) {
  std::string input = database.file().string() + "\n" + std::to_string(ROUNDS) + "\n";
  for (const auto& e : emails) input += e + "\n";
  return bench_support::python_figures_over_pages("vokmar-mail-match", PYTHON_SIDE, {input});
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main() {
  struct Quiet : core::log::Sink {
    void write(std::string_view, core::log::Event) override {}
  };
  core::log::set_sink(std::make_shared<Quiet>());
  const auto built = Clock::now();
  testing::TempDatabase database;
  db::session_scope(fill);
  std::printf("%d prospects, %d participations, %d campaigns written in %.1f s\n", PROSPECTS, 2 * PROSPECTS,
              CAMPAIGNS, std::chrono::duration<double>(Clock::now() - built).count());

  const auto summaries = page();
  std::vector<std::string> emails;
  for (const auto& s : summaries) {
    std::string e = core::text::lower(core::text::strip(s.from_email));
    if (std::find(emails.begin(), emails.end(), e) == emails.end()) emails.push_back(e);
  }

  std::size_t matched = 0;
  for (const auto& d : mail_client::match_prospects_blocking(summaries)) matched += d.prospect_id.has_value();
  Clock::duration best = Clock::duration::max();
  for (int r = 0; r < ROUNDS; ++r) {
    const auto t0 = Clock::now();
    auto dtos = mail_client::match_prospects_blocking(summaries);
    best = std::min(best, Clock::now() - t0);
  }

  std::vector<std::string> plan;
  db::read_scope([&](db::Session& s) {
    s.for_each_row_in_expression(
        "EXPLAIN QUERY PLAN SELECT id, email, full_name, created_at, campaign_id FROM prospect", "lower(email)",
        emails, [&](sqlite3_stmt* st) { plan.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))); });
  });

  // 16 clients, each having 40 pages matched one after the other, on one loop with a 1 ms ticker;
  // an idle loop ticks beside it on a thread of its own. Three batches.
  struct Batch {
    Clock::duration wall{}, stall{}, idle_stall{};
    double loop_cpu_ms = 0;
  };
  std::vector<Batch> batches;
  // The page as the cache hands it out.
  const mail_client::SharedPage cached = std::make_shared<const mail_client::MessagePage>(mail_client::MessagePage{summaries, PAGE});
  for (int round = 0; round < 3; ++round) {
    Batch b;
    std::atomic<int> clients_left{16};
    std::atomic<bool> going{true};
    const auto start = Clock::now();
    std::thread idle([&] {
      boost::asio::io_context idle_loop;
      boost::asio::co_spawn(idle_loop, bench::tick_stalls(b.idle_stall, [&] { return going.load(); }),
                            boost::asio::detached);
      idle_loop.run();
    });
    boost::asio::io_context loop;
    boost::asio::co_spawn(loop, bench::tick_stalls(b.stall, [&] { return clients_left.load() > 0; }),
                          boost::asio::detached);
    for (int c = 0; c < 16; ++c)
      boost::asio::co_spawn(
          loop,
          [&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < 40; ++i) {
              mail_client::SharedPage shared = cached;
              auto dtos = co_await mail_client::match_prospects(std::move(shared));
            }
            --clients_left;
          },
          boost::asio::detached);
    const double cpu0 = thread_cpu_ms();
    runtime::run_event_loop(loop);  // as the server runs its loop
    b.loop_cpu_ms = thread_cpu_ms() - cpu0;
    b.wall = Clock::now() - start;
    going = false;
    idle.join();
    batches.push_back(b);
  }

  std::printf("page of %d messages, %zu distinct senders, %zu matched\n", PAGE, emails.size(), matched);
  for (const auto& line : plan) std::printf("query plan (this system): %s\n", line.c_str());
  for (const Batch& b : batches)
    std::printf("16 clients x 40 pages in %.0f ms: longest loop stall %.2f ms (goal under 5), idle loop beside it "
                "%.2f ms, loop_cpu_ms %.1f\n",
                ms(b.wall), ms(b.stall), ms(b.idle_stall), b.loop_cpu_ms);

  auto python = run_python_side(database, emails);
  if (python.count("page") == 0) {
    std::printf("Python side: not run (no interpreter with sqlite3)\n");
    std::printf("match per page: %.3f ms\n", ms(best));
    return 0;
  }
  std::printf("python3 read %.0f contact rows; its plan %s ix_prospect_lower_email\n", python["rows"],
              python["index_used"] > 0 ? "searches" : "does NOT search");
  const double py_ms = python["page"] * 1e3;
  std::printf("\n%-34s %12s %12s %8s %6s\n", "best per page", "this system", "python3", "ratio", "goal");
  std::printf("%-34s %9.3f ms %9.3f ms %7.2fx %5.1fx\n", "match_prospects / 3 statements", ms(best), py_ms,
              ms(best) / py_ms, 1.5);
  return 0;
}
