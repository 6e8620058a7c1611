// The mail client service over a counting fake driver: the driver choice, the 30-second cache
// on an advanceable monotonic source, the bulk actions and the kinds of the errors that reach the
// caller.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "vokmar/mail/gmail_client.h"
#include "vokmar/mail_client/gmail_driver.h"
#include "vokmar/mail_client/imap_driver.h"
#include "vokmar/mail_client/mail_service.h"
#include "vokmar/net/imap_client.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/security/errors.h"
#include "vokmar/mail_client/gmail_driver_factory.h"

namespace vokmar::mail_client {
namespace {

using testing::run_coroutine;

// The uids as one text for the call record: {"1", "2", "3"} gives "[1,2,3]" and an empty list
// gives "[]". Repeated uids are kept, so the record shows exactly what the driver was given.
std::string joined(const std::vector<std::string>& uids) {
  std::string s = "[";
  for (std::size_t i = 0; i < uids.size(); ++i) s += (i ? "," : "") + uids[i];
  return s + "]";
}

// What every fake driver of a test shares: the calls made, the next failure, one held call.
struct Calls {
  // Guards the fields below: driver calls run on pool threads while the test thread reads the
  // record.
  std::mutex mu;
  // Serves both directions, the held call announcing itself and the test releasing it.
  std::condition_variable cv;
  std::vector<std::string> made;   // one line per driver call
  std::exception_ptr fail_next;    // thrown (once) by the next call
  std::string hold_folder;         // a page read of this folder waits until released
  // Set by the held call once it has reached the driver, so the test knows that the call is in
  // progress.
  bool holding = false;
  // Set by the test and never reset, so later reads of the same folder pass without waiting.
  bool released = false;

  std::size_t count() {
    std::lock_guard lock(mu);
    return made.size();
  }
  // Notes the call first and raises the pending failure afterwards, so a failed call is counted
  // like any other.
  void record(std::string line) {
    std::exception_ptr error;
    {
      std::lock_guard lock(mu);
      made.push_back(std::move(line));
      // The swap leaves fail_next empty, which is what limits a failure to one call. The error is
      // rethrown after the lock is released.
      std::swap(error, fail_next);
    }
    if (error) std::rethrow_exception(error);
  }
  // Blocks the calling pool thread when the folder is the held one and returns at once for any
  // other.
  void wait_if_held(const std::string& folder) {
    std::unique_lock lock(mu);
    if (folder != hold_folder) return;
    holding = true;
    cv.notify_all();
    // Waiting gives up the mutex, so other driver calls can still record themselves. The predicate
    // covers a release that came before the wait as well as spurious wake-ups.
    cv.wait(lock, [this] { return released; });
  }
};

// Turns each driver call into one line of the shared record. The service makes a new driver for
// every call that reaches the mailbox's server, so the record cannot live in the driver and is
// passed in.
class FakeDriver : public MailDriver {
 public:
  explicit FakeDriver(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  using MailDriver::list_messages;
  std::vector<MailFolder> list_folders() override {
    calls_->record("list_folders");
    return {MailFolder{"INBOX", "INBOX", "inbox", 3, 1}};
  }
  MessagePage list_messages(const std::string& folder, int limit, int offset, const std::string& query) override {
    // Waits before recording: a held read is missing from the count until it is released.
    calls_->wait_if_held(folder);
    calls_->record("list_messages " + folder + " " + std::to_string(limit) + " " + std::to_string(offset) + " " +
                   query);
    MessagePage page;
    // The uid is derived from the offset, so a page can be told from its neighbour: offset 0 gives
    // uid "1" and offset 50 gives uid "51".
    page.messages.push_back(MailMessageSummary{.uid = std::to_string(offset + 1), .folder = folder});
    page.total = 1;
    return page;
  }
  MailMessageDetail get_message(const std::string& folder, const std::string& uid) override {
    calls_->record("get_message " + folder + " " + uid);
    return {};
  }
  AttachmentContent get_attachment(const std::string& folder, const std::string& uid,
                                   const std::string& part_id) override {
    calls_->record("get_attachment " + folder + " " + uid + " " + part_id);
    return {"bytes", "a.pdf", "application/pdf"};
  }
  void mark_read(const std::string& folder, const std::vector<std::string>& uids, bool read) override {
    calls_->record("mark_read " + folder + " " + joined(uids) + (read ? " true" : " false"));
  }
  void set_flag(const std::string& folder, const std::vector<std::string>& uids, bool flagged) override {
    calls_->record("set_flag " + folder + " " + joined(uids) + (flagged ? " true" : " false"));
  }
  void delete_messages(const std::string& folder, const std::vector<std::string>& uids) override {
    calls_->record("delete " + folder + " " + joined(uids));
  }
  void archive(const std::string& folder, const std::vector<std::string>& uids) override {
    calls_->record("archive " + folder + " " + joined(uids));
  }
  void move(const std::string& folder, const std::vector<std::string>& uids, const std::string& dest) override {
    // The target is quoted so that a folder named by a single space stays visible in the record.
    calls_->record("move " + folder + " " + joined(uids) + " '" + dest + "'");
  }

 private:
  std::shared_ptr<Calls> calls_;
};

// Puts the fake driver and a hand-moved clock under the service. Cache, clock and builders belong
// to the whole process, so each test starts from an empty cache and TearDown puts the real clock
// and builders back.
class MailServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_cache();
    // The function captures the fixture, so it must be replaced before the fixture is destroyed;
    // TearDown does that.
    set_cache_clock([this] { return MonotonicClock::time_point(std::chrono::nanoseconds(now_ns_.load())); });
    // "smtp" mailboxes get the fake; "gmail" ones the real Gmail driver, which refuses every
    // action before it reaches any server.
    set_driver_builders({.imap = [c = calls_](const models::SenderAccount&) -> std::unique_ptr<MailDriver> {
                           // The builder holds its own share of the record, and every driver made
                           // here writes to that same record.
                           return std::make_unique<FakeDriver>(c);
                         },
                         .gmail = [](const models::SenderAccount& a) {
                           mail::GmailHttp nowhere;
                           nowhere.api_base_url = "http://127.0.0.1:9";
                           return make_gmail_driver(a, nowhere);
                         }});
  }
  void TearDown() override {
    set_driver_builders({});
    set_cache_clock({});
    // Entries stored during the test carry times of the fake clock, whose ages would mean nothing
    // against steady_clock.
    clear_cache();
  }

  // Moves the cache's time without sleeping, so the tests can reach the 30-second limit to the
  // nanosecond.
  void advance(std::chrono::nanoseconds by) { now_ns_ += by.count(); }

  // The id is what separates mailboxes here: it is the cache key and also names the pool lane,
  // "mail:A" for id "A".
  static models::SenderAccount mailbox(const std::string& id, const std::string& provider = "smtp") {
    models::SenderAccount a;
    a.id = id;
    a.mailbox_email = id + "@example.org";
    a.display_name = id;
    a.provider = provider;
    return a;
  }

  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
  // Atomic so that the clock can be read from any thread. The start of 1000 hours is 3.6e15
  // nanoseconds, well within 64 bits.
  std::atomic<std::int64_t> now_ns_{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

// The text of the error a call ends with ("" for none).
template <class F>
std::string error_of(F&& f) {
  // Only core::Error is turned into text; any other exception goes on and fails the test. An error
  // with an empty text would look like success.
  try {
    f();
  } catch (const core::Error& e) {
    return e.what();
  }
  return "";
}

TEST_F(MailServiceTest, ProviderChoosesTheDriverAfterLowerCasingAndStripping) {
  struct Case {
    const char* provider;
    const char* error;  // "" : the IMAP (fake) driver
  };
  const Case cases[] = {
      {"smtp", ""},
      {"SMTP", ""},
      {" smtp ", ""},
      {"\t Smtp\xC2\xA0", ""},  // Python's white space includes the no-break space
      {"imap", "Provider sconosciuto: 'imap'. Supportati: smtp, gmail."},
      {" IMAP ", "Provider sconosciuto: 'imap'. Supportati: smtp, gmail."},
      {"", "Provider sconosciuto: ''. Supportati: smtp, gmail."},
      {"s mtp", "Provider sconosciuto: 's mtp'. Supportati: smtp, gmail."},
  };
  for (const Case& c : cases) {
    std::unique_ptr<MailDriver> driver;
    EXPECT_EQ(error_of([&] { driver = get_driver(mailbox("a", c.provider)); }), c.error) << c.provider;
    // An empty expected error means that a driver must have been made. Had get_driver thrown,
    // driver would still be null and the cast would give null too, failing the check.
    if (!*c.error) {
      EXPECT_NE(dynamic_cast<FakeDriver*>(driver.get()), nullptr) << c.provider;
    }
  }
  for (const char* gmail : {"gmail", "GMAIL", " Gmail\n"})
    EXPECT_NE(dynamic_cast<GmailDriver*>(get_driver(mailbox("g", gmail)).get()), nullptr) << gmail;
  // With the members empty again, get_driver falls through to the real IMAP driver. Making it
  // opens no connection, so the test needs no server.
  set_driver_builders({});
  EXPECT_NE(dynamic_cast<ImapDriver*>(get_driver(mailbox("a", "Smtp")).get()), nullptr);
}

// One step of a cache scenario and the driver calls counted once it is done.
struct Step {
  enum class Do { folders, page, detail, attachment, advance, invalidate, fail_next, provider } what;
  std::string account = "A";
  PageArgs page{"INBOX", 50, 0, ""};
  MonotonicClock::duration by{};
  std::string provider;
  // The total since the scenario began, not the calls of this step: a hit repeats the number of
  // the step before and a miss raises it by one.
  std::size_t calls = 0;
  std::string error;
};

Step folders(std::string account, std::size_t calls, std::string error = "") {
  return {.what = Step::Do::folders, .account = std::move(account), .calls = calls, .error = std::move(error)};
}
Step page(PageArgs args, std::size_t calls, std::string error = "") {
  return {.what = Step::Do::page, .page = std::move(args), .calls = calls, .error = std::move(error)};
}
// Moving the clock calls no driver, so the expected total is that of the step before.
Step later(MonotonicClock::duration by, std::size_t calls) {
  return {.what = Step::Do::advance, .by = by, .calls = calls};
}

TEST_F(MailServiceTest, CacheScenarios) {
  using namespace std::chrono_literals;
  const std::string unknown = "Provider sconosciuto: 'imap'. Supportati: smtp, gmail.";
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the first scenario the list is stored at 0 s, hit at 10 s and read again at 31 s, so a hit
  // does not extend an entry's life: counted from the hit it would have been only 21 s old. The
  // reload at 31 s starts a new life, hence the hit 10 s later. The second scenario fixes the
  // limit: an age of exactly 30 s is still fresh, one nanosecond more is not.
  const Case cases[] = {
      {"hit at 10 s, miss at 31 s", {folders("A", 1), later(10s, 1), folders("A", 1), later(21s, 1),
                                     folders("A", 2), later(10s, 2), folders("A", 2)}},
      {"hit at exactly 30 s, miss just after",
       {folders("A", 1), later(30s, 1), folders("A", 1), later(1ns, 1), folders("A", 2)}},
      {"offsets, limits and queries are entries of their own",
       {page({"INBOX", 50, 0, ""}, 1), page({"INBOX", 50, 50, ""}, 2), page({"INBOX", 50, 0, "rossi"}, 3),
        page({"INBOX", 20, 0, ""}, 4), page({"Sent", 50, 0, ""}, 5), folders("A", 6), page({"INBOX", 50, 0, ""}, 6),
        page({"INBOX", 50, 50, ""}, 6), page({"INBOX", 50, 0, "rossi"}, 6)}},
      {"a folder named like a joined key is its own entry",
       {page({"a|50|0|q", 50, 0, ""}, 1), page({"a", 50, 0, "q|50|0|"}, 2), page({"folders", 50, 0, ""}, 3),
        folders("A", 4)}},
      {"a fresh read drops the whole mailbox and only it",
       {folders("A", 1), page({"INBOX", 50, 0, ""}, 2), page({"INBOX", 50, 50, ""}, 3), folders("B", 4),
        {.what = Step::Do::invalidate, .account = "A", .calls = 4}, folders("B", 4), folders("A", 5),
        page({"INBOX", 50, 0, ""}, 6), page({"INBOX", 50, 50, ""}, 7), folders("A", 7)}},
      {"a failed read stores nothing and leaves the rest",
       {folders("A", 1), page({"INBOX", 50, 0, ""}, 2), {.what = Step::Do::fail_next, .calls = 2},
        page({"INBOX", 50, 50, ""}, 3, "network down"), folders("A", 3), page({"INBOX", 50, 0, ""}, 3),
        page({"INBOX", 50, 50, ""}, 4), page({"INBOX", 50, 50, ""}, 4)}},
      {"an unknown provider is answered from a fresh entry, refused on the next miss",
       {folders("A", 1), {.what = Step::Do::provider, .provider = "IMAP ", .calls = 1}, folders("A", 1),
        page({"INBOX", 50, 0, ""}, 1, unknown), later(31s, 1), folders("A", 1, unknown)}},
      {"an opened message and an attachment are read every time",
       {{.what = Step::Do::detail, .calls = 1}, {.what = Step::Do::detail, .calls = 2},
        {.what = Step::Do::attachment, .calls = 3}, {.what = Step::Do::attachment, .calls = 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cache and record start empty for each scenario, but the clock runs on from the one before.
    // That does no harm, as only differences of time count.
    clear_cache();
    calls_->made.clear();
    // Made anew for each scenario, so a provider changed by one does not reach the next.
    std::map<std::string, models::SenderAccount> accounts{{"A", mailbox("A")}, {"B", mailbox("B")}};
    for (const Step& s : c.steps) {
      const models::SenderAccount& account = accounts.at(s.account);
      // An expected failure ends the step early: the checks inside the switch after the throwing
      // call are skipped, and the error text is compared below.
      std::string error = error_of([&] {
        switch (s.what) {
          case Step::Do::folders:
            EXPECT_EQ(run_coroutine(list_folders(account))->front().id, "INBOX");
            break;
          case Step::Do::page: {
            // The arguments must stay separate in the cache key. Joined with bars, folder
            // "a|50|0|q" with no query and folder "a" with query "q|50|0|" would both give
            // "a|50|0|q|50|0|"; their counts of 1 and 2 show two entries.
            SharedPage got = run_coroutine(
                list_messages(account, s.page.folder, s.page.limit, s.page.offset, s.page.query));
            EXPECT_EQ(got->messages.front().uid, std::to_string(s.page.offset + 1));
            EXPECT_EQ(got->messages.front().folder, s.page.folder);
            break;
          }
          // Reads the same uid each time, so the growing count shows that no stored message is
          // used.
          case Step::Do::detail:
            run_coroutine(get_message(account, "INBOX", "7"));
            break;
          case Step::Do::attachment:
            EXPECT_EQ(run_coroutine(get_attachment(account, "INBOX", "7", "2")).filename, "a.pdf");
            break;
          case Step::Do::advance:
            advance(s.by);
            break;
          case Step::Do::invalidate:
            // Drops the entries of one mailbox. In the scenario B's folders still hit at 4 calls,
            // while A's folders and both its pages must be read again, giving 5, 6 and 7.
            invalidate_account(s.account);
            break;
          case Step::Do::fail_next:
            // Only arms the failure; the next driver call raises it. In the scenario the failing
            // page read lifts the count from 2 to 3, the same read repeated makes it 4, and a
            // third is a hit.
            calls_->fail_next = std::make_exception_ptr(net::ImapNetworkError("network down"));
            break;
          case Step::Do::provider:
            // Changes the account that later steps use, under the same id. The cached folders
            // still answer; the page, not cached, fails while the driver is being chosen, so the
            // count stays at 1. At 31 s the folders fail in the same way.
            accounts.at(s.account).provider = s.provider;
            break;
        }
      });
      // The pointer difference is the index of the step, counted from 0.
      EXPECT_EQ(error, s.error) << "step " << (&s - c.steps.data());
      EXPECT_EQ(calls_->count(), s.calls) << "step " << (&s - c.steps.data());
    }
  }
}

// Compares pointers, not contents: a hit must share the stored object and not copy it. The last
// read spells out the default arguments and must find the entry stored by the short form.
TEST_F(MailServiceTest, AHitHandsOutTheStoredValueItself) {
  const auto account = mailbox("A");
  FolderList first = run_coroutine(list_folders(account));
  EXPECT_EQ(run_coroutine(list_folders(account)).get(), first.get());
  SharedPage page = run_coroutine(list_messages(account, "INBOX"));
  EXPECT_EQ(run_coroutine(list_messages(account, "INBOX", 50, 0, "")).get(), page.get());
}

TEST_F(MailServiceTest, OtherReadsAreAnsweredWhileADriverCallHangs) {
  // Set before the first driver call, when no pool thread can be reading it yet.
  calls_->hold_folder = "Lento";
  const auto account = mailbox("A");
  // On a thread of its own, because run_coroutine returns only when the held read is over.
  auto held = std::async(std::launch::async, [&] { return run_coroutine(list_messages(account, "Lento")); });
  {
    std::unique_lock lock(calls_->mu);
    // Returns once the read is inside the driver. From here on it occupies a place in the lane of
    // mailbox A.
    calls_->cv.wait(lock, [&] { return calls_->holding; });
  }
  // The cache is free and the pool has room: another mailbox's and another folder's reads go on.
  EXPECT_EQ(run_coroutine(list_folders(mailbox("B")))->size(), 1u);
  // The same mailbox and so the same lane as the held read: this passes only because a lane runs
  // more than one call at a time. With one place it would wait for a release that comes later in
  // this test.
  EXPECT_EQ(run_coroutine(list_messages(account, "INBOX"))->total, 1);
  // Dropped while the held read is still in the driver, so its page is stored after the drop.
  invalidate_account("A");
  {
    std::lock_guard lock(calls_->mu);
    // Changed under the mutex, so the waiting call cannot miss it between testing the predicate
    // and going to sleep.
    calls_->released = true;
  }
  calls_->cv.notify_all();
  EXPECT_EQ(held.get()->messages.front().folder, "Lento");
  // The read that reached its driver before the drop still stores its page.
  EXPECT_EQ(run_coroutine(list_messages(account, "Lento"))->total, 1);
  // Three calls: B's folders, A's INBOX and the held page. The second read of "Lento" was a hit; a
  // miss would have made four.
  EXPECT_EQ(calls_->count(), 3u);
}

TEST_F(MailServiceTest, EveryStoreRemovesTheEntriesAlreadyExpired) {
  using namespace std::chrono_literals;
  const auto account = mailbox("A");
  // The lambda's closure must outlive the coroutine, which uses its captures. As a temporary it
  // lasts to the end of this statement, and run_coroutine finishes before that.
  run_coroutine([&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < 10000; ++i) {
      // A different query for each round makes 10000 separate entries, all stored at the same
      // clock time.
      std::string query = "q" + std::to_string(i);
      SharedPage page = co_await list_messages(account, "INBOX", 50, 0, std::move(query));
    }
  }());
  EXPECT_EQ(mail_cache().size(), 10000u);
  advance(20s);
  run_coroutine(list_folders(account));
  EXPECT_EQ(mail_cache().size(), 10001u);  // nothing expired yet
  // The clock now stands at 31 s: the 10000 pages from 0 s have expired, while the folder list
  // stored at 20 s has not.
  advance(11s);
  // A store under a new key, which has to sweep out the expired pages: 10001 entries become the
  // folder list and this page.
  run_coroutine(list_messages(account, "INBOX", 50, 0, "nuova"));
  EXPECT_EQ(mail_cache().size(), 2u);  // the folder list (21 s old) and the new page
  // What a read sees is unchanged: the folder list is still a hit, the old searches misses.
  const std::size_t before = calls_->count();
  run_coroutine(list_folders(account));
  EXPECT_EQ(calls_->count(), before);
  run_coroutine(list_messages(account, "INBOX", 50, 0, "q1"));
  EXPECT_EQ(calls_->count(), before + 1);
}

TEST_F(MailServiceTest, BulkActions) {
  const std::string gmail_refusal =
      "Azione non disponibile per questo account Gmail: serve lo scope gmail.modify. Ri-autorizza l'account da "
      "Impostazioni per abilitarla.";
  struct Case {
    const char* name;
    std::string provider;
    std::string op;
    std::vector<std::string> uids;
    std::optional<std::string> dest;
    std::string driver_call;  // "" : none
    std::string error;        // "" : success (cache of A dropped, one event logged)
    const char* error_type = "";
  };
  const std::vector<std::string> three = {"1", "2", "3"};
  // The names are matched exactly, so "Read" and "read " are refused. For a move, an absent and an
  // empty target are refused alike, while a single space goes to the driver as it is.
  const Case cases[] = {
      {"read", "smtp", "read", three, {}, "mark_read INBOX [1,2,3] true", ""},
      {"unread", "smtp", "unread", three, {}, "mark_read INBOX [1,2,3] false", ""},
      {"flag", "smtp", "flag", three, {}, "set_flag INBOX [1,2,3] true", ""},
      {"unflag", "smtp", "unflag", three, {}, "set_flag INBOX [1,2,3] false", ""},
      {"delete ignores a target", "smtp", "delete", three, "Archive", "delete INBOX [1,2,3]", ""},
      {"archive", "smtp", "archive", three, {}, "archive INBOX [1,2,3]", ""},
      {"move", "smtp", "move", three, "Clienti", "move INBOX [1,2,3] 'Clienti'", ""},
      {"move to a folder that is a space", "smtp", "move", three, " ", "move INBOX [1,2,3] ' '", ""},
      {"no uids", "smtp", "read", {}, {}, "mark_read INBOX [] true", ""},
      {"a repeated uid", "smtp", "flag", {"5", "5"}, {}, "set_flag INBOX [5,5] true", ""},
      {"capital R", "smtp", "Read", three, {}, "", "Azione sconosciuta: 'Read'", "ValueError"},
      {"trailing space", "smtp", "read ", three, {}, "", "Azione sconosciuta: 'read '", "ValueError"},
      {"move without a target", "smtp", "move", three, {}, "",
       "Cartella di destinazione mancante per lo spostamento", "ValueError"},
      {"move to an empty target", "smtp", "move", three, "", "",
       "Cartella di destinazione mancante per lo spostamento", "ValueError"},
      {"unknown provider wins over unknown op", "imap", "bogus", three, {}, "",
       "Provider sconosciuto: 'imap'. Supportati: smtp, gmail.", "ValueError"},
      {"gmail refuses", "gmail", "read", three, {}, "", gmail_refusal, "MailActionUnsupported"},
      {"gmail refuses a move", "gmail", "move", three, "X", "", gmail_refusal, "MailActionUnsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_cache();
    calls_->made.clear();
    // Mailbox B takes no part in the action; it is there to show that a success leaves other
    // mailboxes' entries alone.
    const models::SenderAccount a = mailbox("A", c.provider), b = mailbox("B");
    // Both mailboxes' folder lists cached (the Gmail one stored as a page read would be).
    if (c.provider == "smtp") run_coroutine(list_folders(a));
    else mail_cache().put_folders("A", std::make_shared<const std::vector<MailFolder>>());
    run_coroutine(list_folders(b));
    // Calls made while filling the cache: two for an "smtp" case and one for the others, where
    // only B's list comes from the fake driver. They are left out of the comparison below.
    const std::size_t primed = calls_->count();

    testing::LogCapture log;
    std::string type;
    std::string error;
    try {
      run_coroutine(perform_action(a, c.op, "INBOX", c.uids, c.dest));
    } catch (const core::Error& e) {
      error = e.what();
      // The type name separates a refusal by the service, ValueError, from one by the Gmail
      // driver, MailActionUnsupported.
      type = e.type_name();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(type, c.error_type);
    std::vector<std::string> made(calls_->made.begin() + static_cast<std::ptrdiff_t>(primed), calls_->made.end());
    // At most one line: the whole selection must reach the driver in a single call, and a refused
    // action must not reach the fake at all.
    EXPECT_EQ(made, c.driver_call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.driver_call});

    const auto events = log.events();
    if (c.error.empty()) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name(), "mail.action.done");
      EXPECT_EQ(events[0].level, "info");
      std::vector<std::string> keys;
      for (const auto& [k, v] : events[0].event) keys.push_back(k);
      // Checks the order of the fields as well as their names, so reordering them in
      // perform_action fails here.
      EXPECT_EQ(keys, (std::vector<std::string>{"event", "account_id", "op", "folder", "uid_count"}));
      EXPECT_EQ(events[0].text("op"), c.op);
      EXPECT_EQ(events[0].text("folder"), "INBOX");
      // Counts the uids as given: {"5", "5"} is logged as 2 and an empty selection as 0.
      EXPECT_EQ(events[0].value("uid_count")->as<std::int64_t>(), static_cast<std::int64_t>(c.uids.size()));
    } else {
      EXPECT_TRUE(events.empty());
    }
    // A success drops mailbox A only; a failure leaves both cached.
    EXPECT_EQ(mail_cache().get_folders("A") == nullptr, c.error.empty());
    // Must hold after a success and after a failure alike.
    EXPECT_NE(mail_cache().get_folders("B"), nullptr);
  }
}

TEST_F(MailServiceTest, DriverErrorsReachTheCallerWithTheirKinds) {
  struct Case {
    std::exception_ptr error;
    const char* type;
  };
  const Case cases[] = {
      {std::make_exception_ptr(MailActionUnsupported("Nessuna cartella Cestino")), "MailActionUnsupported"},
      {std::make_exception_ptr(core::ValueError("imap_host mancante per account a@b")), "ValueError"},
      {std::make_exception_ptr(security::LockedKeystoreError("locked")), "LockedKeystoreError"},
      {std::make_exception_ptr(security::DecryptionError("bad")), "DecryptionError"},
      {std::make_exception_ptr(net::ImapNetworkError("timed out")), "ImapNetworkError"},
      {std::make_exception_ptr(net::ImapProtocolError("NO LOGIN")), "ImapProtocolError"},
      {std::make_exception_ptr(mail::HttpError(500, "backend")), "HttpError"},
  };
  const auto account = mailbox("A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    clear_cache();
    // Read before any failure is armed, so the page is stored normally.
    run_coroutine(list_messages(account, "INBOX"));  // a fresh page that a failure must leave
    const auto check = [&](auto&& call) {
      // Armed again for every call, since the record uses a failure up when it raises it.
      calls_->fail_next = c.error;
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const core::Error& e) {
        // Caught through the base class, but the name is that of the type thrown: an error
        // rewrapped on its way from the pool thread would show here.
        EXPECT_STREQ(e.type_name(), c.type);
      }
    };
    testing::LogCapture log;
    // The folder list is not cached at this point, so the call does reach the driver and meets the
    // failure.
    check([&] { run_coroutine(list_folders(account)); });
    check([&] { run_coroutine(get_message(account, "INBOX", "1")); });
    check([&] { run_coroutine(get_attachment(account, "INBOX", "1", "2")); });
    // The action fails inside the driver call, so it must neither log its event nor drop the page
    // cached above; the checks that follow rely on both.
    check([&] { run_coroutine(perform_action(account, "archive", "INBOX", {"1"})); });
    EXPECT_TRUE(log.events().empty());
    EXPECT_NE(mail_cache().get_page("A", PageArgs{"INBOX", 50, 0, ""}), nullptr);
    // The failed folder read must not have left an entry, not even an empty list, which later
    // reads would take for a hit.
    EXPECT_EQ(mail_cache().get_folders("A"), nullptr);
  }
}

TEST_F(MailServiceTest, DriverCallsRunOnTheMailPool) {
  models::SenderAccount account;
  account.id = "A";
  const auto on_mail_pool = [] { return net::on_imap_pool(); };
  // The test thread is not a pool thread, so a true answer below can only come from the hand-over.
  EXPECT_FALSE(on_mail_pool());
  // A callable with a result takes the branch of run_driver that returns the pool's value
  // directly.
  EXPECT_TRUE(run_coroutine(run_driver(account, on_mail_pool)));
  bool ran = false;
  // A callable without a result goes through detail::Done instead, so this covers the other
  // branch. The flag is read only after run_coroutine has returned, when the pool thread has
  // finished writing it.
  run_coroutine(run_driver(account, [&] { ran = on_mail_pool(); }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vokmar::mail_client
