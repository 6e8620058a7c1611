/*
 * Runs the reply check through SmtpSender against a scripted IMAP server, a Python child process
 * that reads from a JSON scenario which messages it holds and which commands go wrong. A test
 * starts the server with start(), runs check() or check_from() on the port it returns, and
 * compares the result with the log events and with the commands the server wrote down. output()
 * comes after the check, since it waits for the closing LOGOUT. The certificate authority is
 * shared by the suite, while start() replaces the server and its output file, so output() speaks
 * of the latest one.
 */
#include "vokmar/mail/imap_reply_check.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/silent_listener.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/mail/reply_preview.h"
#include "vokmar/mail/smtp_sender.h"

namespace vokmar::mail {
namespace {

using testing::SilentListener;

using core::mail::AccountView;
using core::mail::ReplyDetected;
using testing::ChildProcess;


// Called again and again while the server may still be writing, so the text can end in the middle
// of a line. A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of the fake's output that start with "cmd ", without the tag.
std::vector<std::string> commands(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("cmd ", 0) != 0) continue;
    // The search starts at 4, just after "cmd ", and finds the blank that ends the tag. In "cmd A1
    // LOGIN" that is position 6, so the command starts at 7.
    const std::size_t blank = line.find(' ', 4);
    std::string command = line.substr(blank + 1);
    while (!command.empty() && command.back() == ' ') command.pop_back();
    out.push_back(command);
  }
  return out;
}

// Compares whole commands: "FETCH 1 (...)" does not count "UID FETCH 1 (...)", nor the same fetch
// with another range.
std::size_t count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

// Fixture around the scripted server. dir_, ca_ and runs_ last for the suite; fake_ and output_
// belong to one test, and a test looping over cases replaces them with each start().
class ImapReplyCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("imap-fake");
    ca_ = new testing::TestCa(dir_->path() / "ca");
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }

  // Starts the fake with a scenario and a leaf; returns its port.
  std::uint16_t start(const boost::json::object& scenario, const testing::TestLeaf& leaf) {
    // The counter is shared by the suite, so scenario and output files of different servers never
    // meet in the common directory.
    const std::string name = "fake" + std::to_string(++runs_);
    const auto scenario_file = dir_->path() / (name + ".json");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // child process opens the file.
    std::ofstream(scenario_file) << boost::json::serialize(scenario);
    const auto port = testing::free_port();
    output_ = dir_->path() / (name + ".log");
    // The new process is created before the assignment lets go of the old one, so two servers can
    // exist for a moment. The fresh port and file names keep them apart.
    fake_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{testing::python3(), (testing::support_dir() / "imap_fake.py").string(),
                                 std::to_string(port), leaf.chain.string(), leaf.key.string(), scenario_file.string()},
        output_, "listening");
    return port;
  }
  // The usual case: a certificate that the trust set in check_from() accepts.
  std::uint16_t start(const boost::json::object& scenario) { return start(scenario, ca_->good()); }

  // The fake's output once the client is done with it.
  // A client that sent commands may still be writing its LOGOUT: up to 1 s is given to it.
  std::string output() {
    // Without a tagged command there is no LOGOUT to wait for, as after a failed handshake, and
    // the wait ends at once. When a session was cut or timed out, LOGOUT may never come, and
    // whatever was written after the second is returned.
    testing::wait_for_change(
        output_,
        [&] {
          const std::string text = read_file(output_);
          return text.find("cmd A") == std::string::npos || text.find(" LOGOUT") != std::string::npos;
        },
        std::chrono::seconds(1));
    return read_file(output_);
  }

  // The login "alice" differs from the mailbox address on purpose. mark_of() builds its digest
  // from the login, and the log tests can look for the full address without meeting the login
  // name.
  static AccountView account(std::uint16_t port, std::string password = "s3cret") {
    AccountView a;
    a.mailbox_email = "alice@example.org";
    a.smtp_host = "127.0.0.1";
    a.smtp_port = 465;
    a.smtp_username = "alice";
    a.smtp_password_encrypted = "enc:" + password;
    a.imap_host = "127.0.0.1";
    a.imap_port = port;
    return a;
  }
  // Two words stand for the two kinds of failure: "locked" throws the error the check turns into a
  // warning, "broken" one that must reach the caller. Anything else loses its first four
  // characters, the "enc:" that account() adds.
  static std::string decrypt(const std::string& ciphertext) {
    if (ciphertext == "locked") throw core::mail::CredentialUnavailableError("keystore locked");
    if (ciphertext == "broken") throw std::runtime_error("the decrypt port broke");
    return ciphertext.substr(4);
  }
  // Starts from since() without a mark and drops everything but the answers, so a failed check
  // looks like an empty mailbox here. Tests that need `completed`, the mark or `skipped` use
  // check_from().
  std::vector<ReplyDetected> check(AccountView a, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                   bool mock = false) {
    return check_from(std::move(a), {since(), {}}, timeout, mock).replies;
  }
  core::mail::ReplyCheck check_from(AccountView a, core::mail::ReplyCheckStart from,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10), bool mock = false) {
    SmtpSenderOptions options;
    // The root of ca_ is the only one given, so a certificate signed elsewhere must fail the
    // handshake.
    options.trust = net::mail_trust_for(ca_->root());
    options.imap_timeout = timeout;
    SmtpSender sender(std::move(a), mock, &decrypt, options);
    return testing::run_coroutine(sender.check_replies(from));
  }
  // Late in the evening, at 23:00 UTC of 5 March 2025. The criterion is cut to the day and moved
  // back by one, so the searches of these tests say 04-Mar-2025.
  static core::Instant since() {
    using namespace std::chrono;
    return core::Instant{date::sys_days{date::year{2025} / 3 / 5}} + hours{23};
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCa* ca_ = nullptr;
  static inline int runs_ = 0;
  std::filesystem::path output_;
  std::unique_ptr<ChildProcess> fake_;
};

// The header text has to bring its own closing blank line. Keeping the two parts separate lets a
// scenario break the reading of one and leave the other intact.
boost::json::object message(const std::string& header, const std::string& body = "") {
  return boost::json::object{{"header", header}, {"body", body}};
}

// The mark a check of the fake at `port` (as alice) ends with.
core::mail::ReplyCheckMark mark_of(std::uint16_t port, std::int64_t uid_validity, std::int64_t last_uid,
                                   std::vector<core::mail::ReplyRetry> retries = {}) {
  // The digest covers the port, and each server gets a new one, so a mark can be built only after
  // start() has returned. With a wrong digest the check would ignore the mark and search by date.
  core::mail::ReplyCheckMark m;
  m.uid_validity = uid_validity;
  m.last_uid = last_uid;
  m.mailbox = imap_mailbox_digest("127.0.0.1", port, "alice");
  m.retries = std::move(retries);
  return m;
}

// The UIDs and failure counts of a retry list.
std::vector<std::pair<std::int64_t, std::int64_t>> listed(const core::mail::ReplyCheckMark& m) {
  // The time of the first failure is left out because it depends on the clock; the test that cares
  // about it compares it separately.
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const core::mail::ReplyRetry& r : m.retries) out.emplace_back(r.uid, r.failures);
  return out;
}

TEST_F(ImapReplyCheckTest, MockAndMissingHostMakeNoConnection) {
  SilentListener silent;
  testing::LogCapture logs;
  AccountView a = account(silent.port());
  // Mock mode is decided before the host is looked at: with and without a host it returns nothing
  // and logs nothing, while the same account outside mock mode logs the missing host.
  EXPECT_TRUE(check(a, std::chrono::seconds(10), true).empty());
  a.imap_host = "";
  EXPECT_TRUE(check(a, std::chrono::seconds(10), true).empty());
  EXPECT_TRUE(logs.events().empty());
  EXPECT_TRUE(check(a).empty());
  ASSERT_EQ(logs.names(), std::vector<std::string>{"smtp.check_replies.no_imap_host"});
  EXPECT_EQ(logs.events()[0].text("mailbox"), "alice@example.org");
  // Asked at the end, so it covers the three checks above at once.
  EXPECT_FALSE(silent.had_connection());
}

TEST_F(ImapReplyCheckTest, PasswordProblemsStopBeforeConnecting) {
  SilentListener silent;
  // `error_type` is left empty for the password with a zero byte. That one is read without trouble
  // but cannot be sent, so it ends as an imap_error, which names the host instead of an error
  // type.
  struct Case {
    std::string ciphertext;
    std::string event;
    std::string error_type;
  };
  // The length 7 in the last case is needed because a string made from the bare literal would end
  // at the zero byte. After "enc:" is dropped, three bytes remain: a, zero, b.
  const Case cases[] = {
      {"", "smtp.check_replies.no_password", "ValueError"},
      {"locked", "smtp.check_replies.no_password", "CredentialUnavailableError"},
      {std::string("enc:a\0b", 7), "smtp.check_replies.imap_error", ""},
  };
  for (const Case& c : cases) {
    testing::LogCapture logs;
    AccountView a = account(silent.port());
    a.smtp_password_encrypted = c.ciphertext;
    EXPECT_TRUE(check(a).empty());
    ASSERT_EQ(logs.names(), std::vector<std::string>{c.event}) << c.ciphertext;
    if (!c.error_type.empty()) {
      EXPECT_EQ(logs.events()[0].text("error_type"), c.error_type);
    } else {
      EXPECT_EQ(logs.events()[0].text("host"), "127.0.0.1");
    }
    // The mailbox address must not appear in these events, unlike in the one about a missing host,
    // which names the mailbox.
    EXPECT_EQ(logs.events()[0].all_text().find("alice@example.org"), std::string::npos);
  }
  // Any other failure of the decrypt port reaches the caller.
  AccountView a = account(silent.port());
  a.smtp_password_encrypted = "broken";
  // check_replies_sync turns just two kinds of password failure into an event, and
  // std::runtime_error is neither of them.
  EXPECT_THROW(check(a), std::runtime_error);
  EXPECT_FALSE(silent.had_connection());
}

TEST_F(ImapReplyCheckTest, ReportsRepliesAndUnsubscribeRequests) {
  // A body nesting its parts deeper than the preview follows fails the body step only.
  std::string deep = "Content-Type: text/plain\r\n\r\ninner";
  // The loop includes the limit, so it wraps the text in one multipart more than
  // REPLY_MAX_MIME_DEPTH. Each level has its own boundary, as a shared one would let an outer
  // level end at an inner delimiter.
  for (int i = 0; i <= core::mail::REPLY_MAX_MIME_DEPTH; ++i) {
    const std::string b = "b" + std::to_string(i);
    deep = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n" + deep + "\r\n--" + b + "--\r\n";
  }
  // Cuts after the first blank line, that is after the outermost Content-Type, which has to travel
  // with the header; the 4 is the length of the two line breaks.
  const std::size_t split = deep.find("\r\n\r\n") + 4;
  // The messages cover the ways a reading can go. 1 and 9 are answers, 2 is ordinary mail and 4 an
  // unsubscribe request; 3, 6 and 11 fail at the header, 5 and 10 at the body. The headers of 7
  // and 8 are answered without any content: these are passed over, with no event and no place in
  // the retry list.
  boost::json::object messages{
      {"1", message("Message-ID: <r1@x>\r\nIn-Reply-To:   <orig-1@vokmar>  \r\nFrom: Mario <mario@example.org>\r\n"
                    "Subject: Re: Offerta\r\nDate: Wed, 05 Mar 2025 10:20:30 +0200\r\n\r\n",
                    "Grazie, sentiamoci.\r\n")},
      {"2", message("Message-ID: <r2@x>\r\nSubject: Re: Offerta\r\nFrom: b@example.org\r\n\r\n", "ordinary")},
      {"3", message("Message-ID: <r3@x>\r\nIn-Reply-To: <orig-3@vokmar>\r\n\r\n", "never read")},
      {"4", message("Message-ID: <r4@x>\r\nSubject: =?utf-8?q?UNSUBSCRIBE?=\r\nFrom: c@example.org\r\n\r\n", "stop")},
      {"5", message("Message-ID: <r5@x>\r\nIn-Reply-To: <orig-5@vokmar>\r\n\r\n", "body fails")},
      {"6", message("In-Reply-To: <orig-6@vokmar>\r\n\r\n")},
      {"7", message("In-Reply-To: <orig-7@vokmar>\r\n\r\n")},
      {"8", message("In-Reply-To: <orig-8@vokmar>\r\n\r\n")},
      {"9", message("Message-ID: <r9@x>\r\nIn-Reply-To: <orig-9@vokmar>\r\nContent-Type: text/html\r\n\r\n",
                    "<div>S\xC3\xAC</div><blockquote>old</blockquote>")},
      {"10", message("Message-ID: <r10@x>\r\nIn-Reply-To: <orig-10@vokmar>\r\n" + deep.substr(0, split),
                     deep.substr(split))},
      {"11", message("In-Reply-To: <orig-11@vokmar>\r\n\r\n")},
  };
  const std::uint16_t port =
      start({{"numbers", boost::json::array{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
             {"messages", messages},
             {"header_faults",
              boost::json::object{{"3", "BAD"}, {"6", "NO"}, {"7", "EMPTY"}, {"8", "NOLITERAL"}, {"11", "BAD"}}},
             {"body_faults", boost::json::object{{"5", "BAD"}}}});
  testing::LogCapture logs;
  const core::mail::ReplyCheck result = check_from(account(port), {since(), {}});
  const auto& replies = result.replies;
  // A message whose header or body could not be read is read again by itself, and listed when
  // that fails too: never reported half-read.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].message_id, "<r1@x>");
  EXPECT_EQ(replies[0].in_reply_to, "<orig-1@vokmar>");
  EXPECT_EQ(replies[0].from_email, "mario@example.org");
  EXPECT_EQ(replies[0].subject, "Re: Offerta");
  EXPECT_EQ(replies[0].body_preview, "Grazie, sentiamoci.");
  // 10:20:30 at +0200 is 08:20:30 UTC; the offset of 120 minutes is kept beside it, so the
  // sender's local time can be restored.
  EXPECT_EQ(replies[0].received_at, core::Instant{date::sys_days{date::year{2025} / 3 / 5}} + std::chrono::hours{8} +
                                         std::chrono::minutes{20} + std::chrono::seconds{30});
  EXPECT_EQ(replies[0].received_offset_minutes, 120);
  EXPECT_EQ(replies[1].message_id, "<r4@x>");
  EXPECT_FALSE(replies[1].in_reply_to);
  EXPECT_EQ(replies[1].subject, "UNSUBSCRIBE");
  EXPECT_EQ(replies[1].body_preview, "stop");
  EXPECT_EQ(replies[2].body_preview, "S\xC3\xAC");
  // The scenario gives no UIDs of its own, and the numbers serve as UIDs. The five failing
  // messages have one failure each, although each was read twice: the pipelined reading does not
  // count.
  EXPECT_EQ(listed(result.mark),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 1}, {5, 1}, {6, 1}, {10, 1}, {11, 1}}));
  // The mark stands at the last message although that one failed; the retry list, not the mark,
  // keeps it from being lost.
  EXPECT_EQ(result.mark.last_uid, 11);

  std::vector<std::string> names;
  // Pairs the event with its message, so that one comparison covers the kind of event, the message
  // and the order.
  for (const auto& e : logs.events()) names.push_back(e.name() + ":" + e.text("msg_id"));
  // One event for each message whose own reading failed.
  EXPECT_EQ(names, (std::vector<std::string>{"smtp.check_replies.fetch_error:3", "smtp.check_replies.body_fetch_error:5",
                                             "smtp.check_replies.fetch_error:6",
                                             "smtp.check_replies.body_fetch_error:10",
                                             "smtp.check_replies.fetch_error:11"}));
  EXPECT_EQ(logs.events()[0].level, "error");

  const auto cmds = commands(output());
  // Stops the test here if the session broke off early, as the fixed indexes below would otherwise
  // read past the end.
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(cmds[0], "LOGIN");
  EXPECT_EQ(cmds[1], "EXAMINE \"INBOX\"");
  EXPECT_EQ(cmds[2], "SEARCH SINCE 04-Mar-2025");  // the day before: servers compare in their own zone
  EXPECT_EQ(count(cmds, "FETCH 2 (BODY.PEEK[]<0.65536>)"), 0u);  // an ordinary mail's body is never read
  // Exactly one reading of the first 65536 bytes: the failures of the neighbours must not cause a
  // message already read to be read again.
  EXPECT_EQ(count(cmds, "FETCH 1 (BODY.PEEK[]<0.65536>)"), 1u);
  // One CLOSE and one LOGOUT for the whole check: a refused fetch leaves the session usable, so no
  // new one is opened.
  EXPECT_EQ(count(cmds, "CLOSE"), 1u);
  EXPECT_EQ(count(cmds, "LOGOUT"), 1u);
  EXPECT_EQ(cmds[cmds.size() - 2], "CLOSE");
  EXPECT_EQ(cmds.back(), "LOGOUT");
  EXPECT_NE(output().find("login user=alice password=s3cret"), std::string::npos);
}

TEST_F(ImapReplyCheckTest, TheOldestHitsUpToTheCapAreExaminedAndTheMarkStopsAtTheLast) {
  // Three more than the cap. With the cap at 5000 there are 5003 hits, 5000 are examined and the
  // mark stops at 5000, so the next check begins with 5001.
  const std::size_t hits = IMAP_HITS_EXAMINED + 3;
  boost::json::array numbers;
  for (std::size_t n = 1; n <= hits; ++n) numbers.push_back(n);
  // None of the numbers has an entry in "messages", so there is nothing to report and the test is
  // about the walk over the hits alone.
  const std::uint16_t port = start({{"numbers", numbers}, {"uid_validity", 9}});
  const core::mail::ReplyCheck result = check_from(account(port), {since(), {}});
  EXPECT_TRUE(result.completed);
  EXPECT_TRUE(result.replies.empty());
  EXPECT_EQ(result.mark, mark_of(port, 9, static_cast<std::int64_t>(IMAP_HITS_EXAMINED)));
  // Keeps the fetches that read a header and leaves out those asking for the UID alone, so the
  // size equals the number of messages examined.
  std::vector<std::string> fetched;
  for (const std::string& c : commands(output()))
    if (c.rfind("FETCH ", 0) == 0 && c.find("(UID)") == std::string::npos) fetched.push_back(c);
  ASSERT_EQ(fetched.size(), IMAP_HITS_EXAMINED);
  // The first and last commands show that the cap cuts at the new end: what stays unread is the
  // newest mail, which the mark leaves for the next check.
  EXPECT_EQ(fetched.front(), "FETCH 1 (UID RFC822.HEADER)");
  EXPECT_EQ(fetched.back(), "FETCH " + std::to_string(IMAP_HITS_EXAMINED) + " (UID RFC822.HEADER)");
}

TEST_F(ImapReplyCheckTest, TheSearchGoesOnFromTheMarkOfTheSameMailboxAndUidValidity) {
  // Built with the function the check itself uses; the exact text of the criterion is tested on
  // its own at the end.
  const std::string instant = imap_since_criterion(since() - date::days{1});
  struct Case {
    const char* name;
    std::optional<core::mail::ReplyCheckMark> mark;  // its mailbox is set to the fake's
    std::string mailbox;                             // another mailbox's digest when not empty
    boost::json::object uids;                        // message number -> UID
    std::string search;                              // the criteria sent
    std::vector<std::string> reported;
    std::int64_t last_uid;
  };
  const boost::json::object messages{
      {"1", message("Message-ID: <r1@x>\r\nIn-Reply-To: <o1@vokmar>\r\n\r\n", "first")},
      {"2", message("Message-ID: <r2@x>\r\nIn-Reply-To: <o2@vokmar>\r\n\r\n", "second")},
  };
  const std::vector<Case> cases = {
      {"no mark: the day before the instant", std::nullopt, "", {{"1", 40}, {"2", 41}}, instant, {"<r1@x>", "<r2@x>"}, 41},
      // With a mark the UID range alone says what is new, however old a message's date.
      {"same UIDVALIDITY: after the mark", core::mail::ReplyCheckMark{7, 39, {}}, "", {{"1", 40}, {"2", 41}},
       "UID 40:*", {"<r1@x>", "<r2@x>"}, 41},
      // "n:*" names the newest message even when its UID is below n: it is passed over.
      {"nothing new", core::mail::ReplyCheckMark{7, 41, {}}, "", {{"1", 41}}, "UID 42:*", {}, 41},
      {"UIDVALIDITY changed: the instant", core::mail::ReplyCheckMark{6, 500, {}}, "", {{"1", 40}, {"2", 41}}, instant,
       {"<r1@x>", "<r2@x>"}, 41},
      {"a mark of another server or login: the instant", core::mail::ReplyCheckMark{7, 500, {}},
       imap_mailbox_digest("127.0.0.1", 1, "alice"), {{"1", 40}, {"2", 41}}, instant, {"<r1@x>", "<r2@x>"}, 41},
  };
  // Each case has a server of its own with UIDVALIDITY 7, so a mark with 6, or one with the digest
  // of another port, has to be ignored. With last_uid 500 honoured, those two cases would find
  // nothing.
  for (const Case& c : cases) {
    boost::json::array numbers;
    // The hits of the search are the message numbers that have a UID in the case, which is how the
    // case with nothing new gets a mailbox of one message.
    for (const auto& [number, uid] : c.uids) numbers.push_back(std::stoi(std::string(number)));
    const std::uint16_t port = start({{"numbers", numbers}, {"messages", messages}, {"uid_validity", 7}, {"uids", c.uids}});
    core::mail::ReplyCheckMark from;
    if (c.mark) {
      from = *c.mark;
      // Filled in here and not in the table, because the digest needs the port of the server just
      // started.
      from.mailbox = c.mailbox.empty() ? imap_mailbox_digest("127.0.0.1", port, "alice") : c.mailbox;
    }
    const core::mail::ReplyCheck result = check_from(account(port), {since(), from});
    EXPECT_TRUE(result.completed) << c.name;
    std::vector<std::string> reported;
    for (const ReplyDetected& r : result.replies) reported.push_back(r.message_id);
    EXPECT_EQ(reported, c.reported) << c.name;
    // Whatever mark the check began with, it ends with one for this mailbox and this UIDVALIDITY.
    // In the case with nothing new the mark is the same as before.
    EXPECT_EQ(result.mark, mark_of(port, 7, c.last_uid)) << c.name;
    const auto cmds = commands(output());
    ASSERT_GE(cmds.size(), 3u) << c.name;
    // Index 2 is the first command after LOGIN and EXAMINE; with an empty retry list nothing comes
    // before the search.
    EXPECT_EQ(cmds[2], "SEARCH " + c.search) << c.name;
  }
}

TEST_F(ImapReplyCheckTest, AFailedMessageIsListedAndTheMarkMovesPastItAndAFailedCheckGivesNone) {
  const boost::json::object messages{
      {"1", message("Message-ID: <r1@x>\r\nIn-Reply-To: <o1@vokmar>\r\n\r\n", "first")},
      {"2", message("Message-ID: <r2@x>\r\nIn-Reply-To: <o2@vokmar>\r\n\r\n", "second")},
      {"3", message("Message-ID: <r3@x>\r\nIn-Reply-To: <o3@vokmar>\r\n\r\n", "third")},
  };
  const boost::json::object uids{{"1", 11}, {"2", 12}, {"3", 13}};
  using Listed = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    const char* name;
    boost::json::object scenario;
    bool completed;
    std::vector<std::string> previews;  // of the answers reported, in order
    Listed listed;                      // UID, failures
    std::size_t logins = 1;
  };
  // The three logins of the second case are the session of the pipelined reading, the one that
  // reads message 2 by itself and is ended by it, and one more for what is left. Message 3 was
  // only caught up in the failure, so it is reported and not listed. An empty body counts as a
  // failure, unlike an empty header.
  const std::vector<Case> cases = {
      {"header of the second answered NO, the session goes on", {{"header_faults", {{"2", "NO"}}}}, true,
       {"first", "third"}, {{12, 1}}},
      // As Dovecot does: the window's later messages fail with it, and are read again by
      // themselves in a new session, without counting as failed.
      {"header of the second answered NO, then the session ended", {{"header_faults", {{"2", "NOBYE"}}}}, true,
       {"first", "third"}, {{12, 1}}, 3},
      {"body of the first failing once", {{"body_faults", {{"1", "BAD_ONCE"}}}}, true, {"first", "second", "third"}, {}},
      {"body of the first failing each time", {{"body_faults", {{"1", "BAD"}}}}, true, {"second", "third"}, {{11, 1}}},
      {"body of the first coming back empty", {{"body_faults", {{"1", "EMPTY"}}}}, true, {"second", "third"}, {{11, 1}}},
      {"search refused", {{"search", "NO"}}, false, {}, {}},
  };
  for (const Case& c : cases) {
    boost::json::object scenario{{"numbers", boost::json::array{1, 2, 3}}, {"messages", messages}, {"uid_validity", 5},
                                 {"uids", uids}};
    // Entries of the case replace the common ones of the same name or are added to them.
    for (const auto& [k, v] : c.scenario) scenario[k] = v;
    const std::uint16_t port = start(scenario);
    testing::LogCapture logs;
    const core::mail::ReplyCheck result = check_from(account(port), {since(), mark_of(port, 5, 10)});
    EXPECT_EQ(result.completed, c.completed) << c.name;
    std::vector<std::string> previews;
    for (const ReplyDetected& r : result.replies) previews.push_back(r.body_preview);
    EXPECT_EQ(previews, c.previews) << c.name;
    // A check that did not complete gives no mark, so there is nothing to compare and the caller
    // has to keep the old one.
    if (c.completed) {
      // 13 in each completed case, also when UID 11 or 12 failed: the mark does not wait for a
      // message that cannot be read.
      EXPECT_EQ(result.mark.last_uid, 13) << c.name;
      EXPECT_EQ(listed(result.mark), c.listed) << c.name;
    }
    EXPECT_EQ(count(commands(output()), "LOGIN"), c.logins) << c.name;
  }

  // Without UIDVALIDITY: completed without a mark, the instant rule each time.
  const std::uint16_t port =
      start({{"numbers", boost::json::array{1, 2, 3}}, {"messages", messages}, {"uid_validity", nullptr}});
  // The mark passed in has a UIDVALIDITY, but the server announces none, so it cannot be
  // confirmed. UIDs could then not be compared by the next check either, hence the empty mark in
  // the result.
  const core::mail::ReplyCheck result = check_from(account(port), {since(), mark_of(port, 5, 10)});
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.mark, core::mail::ReplyCheckMark{});
  EXPECT_EQ(result.replies.size(), 3u);
  EXPECT_EQ(commands(output())[2], "SEARCH " + imap_since_criterion(since() - date::days{1}));
}

TEST_F(ImapReplyCheckTest, ListedMessagesAreReadFirstAndPassedOverAfterTheirLastTry) {
  const boost::json::object messages{
      {"1", message("Message-ID: <r1@x>\r\nIn-Reply-To: <o1@vokmar>\r\n\r\n", "first")},
      {"2", message("Message-ID: <r2@x>\r\nIn-Reply-To: <o2@vokmar>\r\nSubject: Re: offerta\r\n\r\n", "second")},
      {"3", message("Message-ID: <r3@x>\r\nFrom: x@example.org\r\n\r\n", "no answer")},
  };
  const boost::json::object uids{{"1", 11}, {"2", 12}, {"3", 13}};
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(core::now_utc().time_since_epoch()).count();
  // Two hours ago. Passing over takes both a third failure and enough time since the first: with 2
  // failures before and a limit of 0 the message is given up, with a limit of three hours it stays
  // listed with 3, and with 1 failure before it stays listed with 2.
  const std::int64_t first_failed = now_ms - 7200 * 1000;
  using Listed = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    const char* name;
    boost::json::object scenario;
    std::int64_t failures_before;
    std::chrono::seconds pass_over_after;
    std::vector<std::string> previews;  // of the answers reported
    Listed listed;
    std::vector<std::string> skipped;
  };
  // A message given up at its header is only named in `skipped`. When just the body fails, the
  // answer is still reported, with an empty preview, and named there as well. In the last case UID
  // 12 no longer exists, which is neither a failure nor a message passed over.
  const std::vector<Case> cases = {
      {"readable now: reported and no longer listed", {}, 2, std::chrono::seconds(0), {"second"}, {}, {}},
      {"failing again, too soon to pass over", {{"header_faults", {{"2", "NO"}}}}, 2, std::chrono::seconds(3 * 3600), {},
       {{12, 3}}, {}},
      {"failing again before its third try", {{"header_faults", {{"2", "NO"}}}}, 1, std::chrono::seconds(0), {},
       {{12, 2}}, {}},
      {"header unreadable at its last try: passed over", {{"header_faults", {{"2", "NOBYE"}}}}, 2,
       std::chrono::seconds(0), {}, {}, {"12"}},
      // Its header answers a sent mail: recorded from the header alone rather than lost.
      {"body unreadable at its last try: reported from its header", {{"body_faults", {{"2", "NO"}}}}, 2,
       std::chrono::seconds(0), {""}, {}, {"12"}},
      {"gone from the mailbox: forgotten", {{"uids", boost::json::object{{"1", 11}, {"2", 20}, {"3", 13}}}}, 2,
       std::chrono::seconds(0), {}, {}, {}},
  };
  for (const Case& c : cases) {
    // The search finds no hits, so whatever is reported or listed comes from the retry list alone.
    boost::json::object scenario{{"numbers", boost::json::array{}}, {"messages", messages}, {"uid_validity", 5},
                                 {"uids", uids}};
    for (const auto& [k, v] : c.scenario) scenario[k] = v;
    const std::uint16_t port = start(scenario);
    testing::LogCapture logs;
    // The mark is at 13, already past the listed UID 12, so the search could not bring the message
    // back; only the retry list does.
    const core::mail::ReplyCheckStart from{
        since(), mark_of(port, 5, 13, {{.uid = 12, .failures = c.failures_before, .first_failed_ms = first_failed}}),
        c.pass_over_after};
    const core::mail::ReplyCheck result = check_from(account(port), from);
    ASSERT_TRUE(result.completed) << c.name;
    std::vector<std::string> previews;
    for (const ReplyDetected& r : result.replies) {
      previews.push_back(r.body_preview);
      EXPECT_EQ(r.message_id, "<r2@x>") << c.name;
      EXPECT_EQ(r.subject, "Re: offerta") << c.name;
    }
    EXPECT_EQ(previews, c.previews) << c.name;
    EXPECT_EQ(listed(result.mark), c.listed) << c.name;
    EXPECT_EQ(result.skipped, c.skipped) << c.name;
    // The time of the first failure has to survive each new failure. Were it renewed, the waiting
    // time would start again with each check and the message could stay listed for ever.
    if (!c.listed.empty()) {
      EXPECT_EQ(result.mark.retries[0].first_failed_ms, first_failed) << c.name;
    }
    // The listed message is asked for by UID, since message numbers can change between sessions.
    EXPECT_EQ(commands(output())[2], "UID FETCH 12 (UID RFC822.HEADER)") << c.name;  // before the search
  }
}

TEST_F(ImapReplyCheckTest, ACheckOpensAtMostTenNewSessionsAndLeavesTheRestListedUncounted) {
  boost::json::object messages;
  boost::json::object faults;
  boost::json::array numbers;
  // Thirteen messages, each ending the session when its header is asked for: more than the new
  // sessions allowed, so the limit is met with three messages left.
  for (int n = 1; n <= 13; ++n) {
    messages[std::to_string(n)] =
        message("Message-ID: <r" + std::to_string(n) + "@x>\r\nIn-Reply-To: <o@vokmar>\r\n\r\n", "x");
    faults[std::to_string(n)] = "NOBYE";
    numbers.push_back(n);
  }
  const std::uint16_t port = start({{"numbers", numbers}, {"messages", messages}, {"header_faults", faults}});
  const core::mail::ReplyCheck result = check_from(account(port), {since(), {}});
  ASSERT_TRUE(result.completed);
  EXPECT_TRUE(result.replies.empty());
  std::vector<std::pair<std::int64_t, std::int64_t>> expected;
  // Each of the ten new sessions is used up by one message, so UIDs 1 to 10 have one failure. 11
  // to 13 were never tried by themselves and are listed with 0, which keeps their tries for later
  // checks.
  for (std::int64_t uid = 1; uid <= 13; ++uid) expected.emplace_back(uid, uid <= 10 ? 1 : 0);
  EXPECT_EQ(listed(result.mark), expected);
  EXPECT_EQ(result.mark.last_uid, 13);
  // The first session and ten new ones, 11 logins in all.
  EXPECT_EQ(count(commands(output()), "LOGIN"), 1 + IMAP_NEW_SESSIONS);
}

TEST_F(ImapReplyCheckTest, AReportWhoseStatusPartLiesPastTheFirstWindowIsReadWhole) {
  // 70000 characters in the first part exceed the first window of 65536 bytes, so the status part
  // and the returned headers lie outside it.
  const std::string html(70000, 'x');
  const std::string header =
      "Message-ID: <ndr@x>\r\nFrom: Mail Delivery System <>\r\nSubject: Undelivered Mail Returned to Sender\r\n"
      "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n\r\n";
  const std::string body =
      "--b\r\nContent-Type: text/html\r\n\r\n<p>" + html +
      "</p>\r\n--b\r\nContent-Type: message/delivery-status\r\n\r\n"
      "Reporting-MTA: dns; mx.example.org\r\n\r\nFinal-Recipient: rfc822; gone@example.org\r\nAction: failed\r\n"
      "Status: 5.1.1\r\n\r\n--b\r\nContent-Type: text/rfc822-headers\r\n\r\nMessage-ID: <sent-1@vokmar>\r\n"
      "Subject: Offerta\r\n\r\n--b--\r\n";
  const std::uint16_t port = start({{"numbers", boost::json::array{1}}, {"messages", {{"1", message(header, body)}}}});
  const core::mail::ReplyCheck result = check_from(account(port), {since(), {}});
  ASSERT_EQ(result.replies.size(), 1u);
  // Both values come from parts beyond the window, so they can be right only if the second, larger
  // reading was used.
  EXPECT_TRUE(result.replies[0].delivery_status);
  EXPECT_EQ(result.replies[0].returned_message_id, "<sent-1@vokmar>");
  // Needing a second reading is no failure, so the message must not be listed.
  EXPECT_TRUE(result.mark.retries.empty());
  // The second reading starts again at 0, so the report is parsed as one piece, and goes up to 4
  // MiB, 4194304 bytes.
  EXPECT_EQ(
      count(commands(output()), "UID FETCH 1 (BODY.PEEK[]<0." + std::to_string(IMAP_REPORT_FETCH_MAX_BYTES) + ">)"), 1u);
}

TEST_F(ImapReplyCheckTest, AHitThatIsNoMessageNumberIsPassedOverUnsent) {
  boost::json::object messages{
      {"1", message("Message-ID: <r1@x>\r\nIn-Reply-To: <o1@vokmar>\r\n\r\n", "first")},
      {"3", message("Message-ID: <r3@x>\r\nIn-Reply-To: <o3@vokmar>\r\n\r\n", "third")},
  };
  // A hit becomes part of the text of the FETCH commands, so one that is no plain number would
  // change the command. It is logged and dropped, and the messages on either side of it are read
  // as usual.
  const std::uint16_t port = start({{"numbers", boost::json::array{1, "2(BODY[])", 3}}, {"messages", messages}});
  testing::LogCapture logs;
  const auto replies = check(account(port));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].body_preview, "first");
  EXPECT_EQ(replies[1].body_preview, "third");
  ASSERT_EQ(logs.names(), std::vector<std::string>{"smtp.check_replies.fetch_error"});
  EXPECT_EQ(logs.events()[0].text("msg_id"), "2(BODY[])");
  // The check's own fetches say "BODY.PEEK[]<", so the text looked for can come only from the odd
  // hit.
  for (const std::string& c : commands(output())) EXPECT_EQ(c.find("BODY[])"), std::string::npos) << c;
}

TEST_F(ImapReplyCheckTest, FailuresOfTheSessionEndInImapErrorOrSilence) {
  // `close_and_logout` is true where the connection still works after a refusal. After a timeout
  // the state of the stream is unknown, so that case makes no claim about the closing commands.
  struct Case {
    const char* name;
    boost::json::object scenario;
    std::string event;          // empty: no log at all
    std::string error_start;    // the start of the logged error
    bool close_and_logout;      // sent once each
    // Applies to each network step. The stalled search gets 400 ms to keep the test short; the
    // others end with an answer long before their 10 seconds.
    std::chrono::milliseconds timeout;
  };
  const std::vector<Case> cases = {
      {"login refused", {{"login", "NO"}}, "smtp.check_replies.imap_error", "ImapError: LOGIN failed: NO", true,
       std::chrono::seconds(10)},
      {"examine refused", {{"examine", "NO"}}, "smtp.check_replies.imap_error", "ImapError: EXAMINE failed", true,
       std::chrono::seconds(10)},
      {"search answered NO", {{"search", "NO"}}, "smtp.check_replies.imap_error", "ImapError: SEARCH failed: NO", true,
       std::chrono::seconds(10)},
      {"search stalls past the deadline", {{"search", "STALL"}}, "smtp.check_replies.imap_error",
       "ImapNetworkError: timed out", false, std::chrono::milliseconds(400)},
  };
  for (const Case& c : cases) {
    const std::uint16_t port = start(c.scenario);
    testing::LogCapture logs;
    EXPECT_TRUE(check(account(port), c.timeout).empty()) << c.name;
    if (c.event.empty()) {
      EXPECT_TRUE(logs.events().empty()) << c.name;
    } else {
      ASSERT_EQ(logs.names(), std::vector<std::string>{c.event}) << c.name;
      EXPECT_EQ(logs.events()[0].text("host"), "127.0.0.1");
      // The prefix tells a refusal by the server, ImapError, from a failure of the connection,
      // ImapNetworkError.
      EXPECT_EQ(logs.events()[0].text("error").rfind(c.error_start, 0), 0u) << logs.events()[0].text("error");
      EXPECT_EQ(logs.events()[0].all_text().find("alice@example.org"), std::string::npos) << c.name;
      EXPECT_EQ(logs.events()[0].all_text().find("s3cret"), std::string::npos) << c.name;
    }
    const auto cmds = commands(output());
    if (c.close_and_logout) {
      // Expected after a refused LOGIN too: the session is closed in the same way at whatever step
      // the server said no.
      EXPECT_EQ(count(cmds, "CLOSE"), 1u) << c.name;
      EXPECT_EQ(count(cmds, "LOGOUT"), 1u) << c.name;
    }
  }
}

TEST_F(ImapReplyCheckTest, BrokenAndOversizedLiteralsListTheMessageAndTheOthersAreReadAgain) {
  boost::json::object messages{
      {"1", message("Message-ID: <r1@x>\r\nIn-Reply-To: <o1@vokmar>\r\n\r\n", "first")},
      {"3", message("Message-ID: <r3@x>\r\nIn-Reply-To: <o3@vokmar>\r\n\r\n", "third")},
  };
  // A huge announcement leaves the stream unusable, as does a cut literal: the other messages
  // of the check are read again by themselves, in new sessions.
  for (const char* fault : {"HUGE", "BROKEN"}) {
    // Message 2 has no content of its own; the fault alone decides how its header is answered.
    const std::uint16_t port = start({{"numbers", boost::json::array{1, 2, 3}},
                                      {"messages", messages},
                                      {"header_faults", boost::json::object{{"2", fault}}}});
    testing::LogCapture logs;
    const core::mail::ReplyCheck result = check_from(account(port), {since(), {}});
    // Messages 1 and 3 share the pipelined reading with the broken one, yet both are reported, in
    // their order and with their full previews.
    ASSERT_EQ(result.replies.size(), 2u) << fault;
    EXPECT_EQ(result.replies[0].body_preview, "first");
    EXPECT_EQ(result.replies[1].body_preview, "third");
    // Only message 2 failed when read by itself, so it alone is listed and has an event. That the
    // others had to be read twice leaves no trace in the log.
    EXPECT_EQ(listed(result.mark), (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 1}})) << fault;
    std::vector<std::string> names;
    for (const auto& e : logs.events()) names.push_back(e.name() + ":" + e.text("msg_id"));
    EXPECT_EQ(names, (std::vector<std::string>{"smtp.check_replies.fetch_error:2"})) << fault;
  }
}

TEST_F(ImapReplyCheckTest, PasswordsTravelQuotedOrAsLiterals) {
  const std::string hard = "pa\"ss\\w\xC3\xA9rd";
  struct Case {
    const char* name;
    std::string password;
    const char* capabilities;  // nullptr: none in the greeting
  };
  // A quoted string can hold a quote or a backslash behind an escape, but neither a line break nor
  // bytes beyond ASCII; those passwords go as literals. With LITERAL+ the client sends the bytes
  // at once, without it it first waits for the server to ask for them.
  const Case cases[] = {
      {"quoted with escapes", "pa\"ss\\word", "IMAP4rev1"},
      {"literal+", hard, "IMAP4rev1 LITERAL+"},
      {"synchronising literal", hard, nullptr},
      {"line break", "two\r\nlines", "IMAP4rev1"},
  };
  for (const Case& c : cases) {
    boost::json::object scenario{{"password", c.password}, {"numbers", boost::json::array{}}};
    // Left out of the scenario when null, so the greeting names no capabilities and the client may
    // not assume LITERAL+.
    if (c.capabilities) scenario["capabilities"] = c.capabilities;
    const std::uint16_t port = start(scenario);
    testing::LogCapture logs;
    AccountView a = account(port, c.password);
    a.smtp_username = "";  // the mailbox address is the login name
    EXPECT_TRUE(check(a).empty()) << c.name;
    EXPECT_TRUE(logs.events().empty()) << c.name << ": " << (logs.events().empty() ? "" : logs.events()[0].all_text());
    const std::string out = output();
    // The password with a line break is not compared here; for it the empty log and the search
    // below show that the login worked.
    if (c.password.find('\n') == std::string::npos) {
      EXPECT_NE(out.find("login user=alice@example.org password=" + c.password), std::string::npos) << c.name << out;
    }
    // A search is sent only after LOGIN and EXAMINE have succeeded, so this proves the password
    // arrived intact.
    EXPECT_EQ(count(commands(out), "SEARCH SINCE 04-Mar-2025"), 1u) << c.name;
  }
}

TEST_F(ImapReplyCheckTest, UntrustedOrMisnamedCertificatesAndTheDefaultPort) {
  // The first certificate does not lead to the trusted root; the second is made for another name.
  // Both must end the session in the handshake, before the password is sent.
  for (const testing::TestLeaf& leaf : {ca_->untrusted(), ca_->wrong_name()}) {
    const std::uint16_t port = start({}, leaf);
    testing::LogCapture logs;
    EXPECT_TRUE(check(account(port)).empty());
    ASSERT_EQ(logs.names(), std::vector<std::string>{"smtp.check_replies.imap_error"});
    EXPECT_EQ(logs.events()[0].text("error").rfind("ImapNetworkError: TLS handshake", 0), 0u)
        << logs.events()[0].text("error");
  }
  // No port, or 0: 993.
  for (std::optional<std::int64_t> port : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}}) {
    testing::LogCapture logs;
    // The port given here is only a filler, replaced on the next line by none or 0.
    AccountView a = account(1);
    a.imap_port = port;
    EXPECT_TRUE(check(a, std::chrono::seconds(2)).empty());
    ASSERT_EQ(logs.names(), std::vector<std::string>{"smtp.check_replies.imap_error"});
    // The error names the address that was tried, which is how the default port shows without a
    // server behind it.
    EXPECT_NE(logs.events()[0].text("error").find("127.0.0.1:993"), std::string::npos) << logs.events()[0].text("error");
  }
}

TEST(ImapSinceCriterion, EnglishMonthAndTwoDigitDay) {
  using namespace std::chrono;
  // The day has two digits, 5 becoming "05", and the English month name does not depend on the
  // locale.
  EXPECT_EQ(imap_since_criterion(core::Instant{date::sys_days{date::year{2025} / 3 / 5}}), "SINCE 05-Mar-2025");
  // The time of day is cut off, not rounded: one minute before midnight still belongs to 31
  // December.
  EXPECT_EQ(imap_since_criterion(core::Instant{date::sys_days{date::year{2024} / 12 / 31}} + hours{23} + minutes{59}),
            "SINCE 31-Dec-2024");
}

}  // namespace
}  // namespace vokmar::mail
