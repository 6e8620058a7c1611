// The IMAP driver against a scripted server, for the answers a real server does not give.

#include "vokmar/mail_client/imap_driver.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "vokmar/core/text/text.h"

namespace vokmar::mail_client {
namespace {

using testing::ChildProcess;

// Binary mode keeps the CRLFs as the fake wrote them. A file that does not exist yet reads as an
// empty string, not as an error, so commands() may be called before anything has been logged.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Used both as the key of a scripted reply and as the expected command, so its text must match
// what the driver sends byte for byte. The UIDs stand newest first: the search answers 1 2, and
// the page is fetched as 2,1.
const std::string kHeaderFetch = "UID FETCH 2,1 (FLAGS BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)])";
// The partial range asks for at most the first 2048 octets of part 1. PEEK leaves the message
// unread on the server. Only UID 2 is named, since in the tests that use this it is the one
// message whose header row arrives.
const std::string kSnippetFetch = "UID FETCH 2 (BODY.PEEK[1]<0.2048>)";

// The directory and the certificate authority live for the whole suite, while each call of start()
// brings up a new fake with its own port, script and log. The usual order is start(), then a call
// on driver(port), then commands() to compare what went over the wire. commands() reads the log of
// the latest start() only, so a test that starts several fakes must check each before starting the
// next.
class ImapDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("imap-driver-fake");
    ca_ = new testing::TestCa(dir_->path() / "ca");
  }
  static void TearDownTestSuite() {
    // The authority goes first because its path lies inside the temporary directory.
    delete ca_;
    delete dir_;
  }

  // The fake serving an INBOX of messages 1 and 2, with `replies` for the listing's fetches.
  std::uint16_t start_inbox_of_two(boost::json::object replies) {
    // Both keys are assigned after the caller's replies were taken in, so they replace any that
    // the caller gave under the same names. EXISTS and SEARCH agree on two messages, which is why
    // the tests built on this expect a total of 2.
    replies["EXAMINE"] = "* 2 EXISTS\r\n{TAG} OK [READ-ONLY] done\r\n";
    replies["UID SEARCH ALL"] = "* SEARCH 1 2\r\n{TAG} OK done\r\n";
    return start(replies);
  }

  // Starts the fake with scripted replies; returns its port.
  std::uint16_t start(const boost::json::object& replies, boost::json::object scenario = {}) {
    // The counter is static because gtest builds a new fixture for each test while the directory
    // is shared. A counter per object would start again at fake1 and reuse the files of an earlier
    // test.
    const std::string name = "fake" + std::to_string(++runs_);
    const auto scenario_file = dir_->path() / (name + ".json");
    // The replies become one key of the scenario, next to settings such as login_capabilities. A
    // key may be just the beginning of a command, as "EXAMINE" is for any folder. A command
    // without a scripted reply still gets an answer from the fake: several tests script a fetch
    // alone and yet get through LOGIN and EXAMINE.
    scenario["replies"] = replies;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the child that reads the file is started.
    std::ofstream(scenario_file) << boost::json::serialize(scenario);
    const auto port = testing::free_port();
    output_ = dir_->path() / (name + ".log");
    const testing::TestLeaf leaf = ca_->good();
    // The new process is constructed before the assignment destroys the one held until now, so for
    // a moment both exist. That is why a run shares neither its port nor its log file with the run
    // before.
    fake_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{testing::python3(), (testing::support_dir() / "imap_fake.py").string(),
                                 std::to_string(port), leaf.chain.string(), leaf.key.string(), scenario_file.string()},
        output_, "listening");
    return port;
  }
  // The commands the fake read, without tags.
  std::vector<std::string> commands() {
    // The predicate holds at once when no tagged command was logged, so a test that expects an
    // empty list does not sit out the second. Once a command has been logged it holds only when a
    // LOGOUT is there too, because the driver can return before the fake has written its last
    // lines.
    testing::wait_for_change(
        output_, [&] { const std::string t = read_file(output_); return t.find("cmd A") == std::string::npos || t.find(" LOGOUT") != std::string::npos; },
        std::chrono::seconds(1));
    std::vector<std::string> out;
    std::istringstream in(read_file(output_));
    for (std::string line; std::getline(in, line);) {
      // The log carries other lines as well, such as the "literal " lines that literals() reads.
      if (line.rfind("cmd ", 0) != 0) continue;
      // The search for the space starts at 4, behind "cmd ". In "cmd A1 LOGIN" it finds the one at
      // 6, and the command is the text from 7 on. With no space after the tag, find gives npos,
      // npos + 1 wraps to 0 and the whole line is kept.
      std::string command = line.substr(line.find(' ', 4) + 1);
      while (!command.empty() && command.back() == ' ') command.pop_back();
      out.push_back(command);
    }
    return out;
  }
  // Builds a new driver at each call, so two calls in one test share nothing but the port. An
  // empty password leaves the encrypted field empty, which stands for an account that has no
  // password stored.
  static ImapDriver driver(std::uint16_t port, std::string password = "s3cret",
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    models::SenderAccount a;
    a.mailbox_email = "alice@example.org";
    a.display_name = "Alice";
    a.smtp_username = "alice";
    a.smtp_password_encrypted = password.empty() ? "" : "enc:" + password;
    a.imap_host = "127.0.0.1";
    a.imap_port = port;
    ImapDriverOptions options;
    // The fake presents a leaf issued by the suite's own authority, so the driver has to be given
    // that root to accept the connection.
    options.trust = net::mail_trust_for(ca_->root());
    options.timeout = timeout;
    // Undoes the "enc:" prefix put on above: "enc:s3cret" becomes "s3cret". On fewer than four
    // characters substr throws std::out_of_range, so an empty field has to be refused by the
    // driver before it gets here.
    options.decrypt = [](const std::string& c) { return c.substr(4); };
    return ImapDriver(std::move(a), options);
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCa* ca_ = nullptr;
  static inline int runs_ = 0;
  // Log of the latest fake, set by start() and read by commands() and SentCopies. It is empty
  // until the first start().
  std::filesystem::path output_;
  std::unique_ptr<ChildProcess> fake_;
};

// Compares whole commands, arguments included. The result is unsigned so that it can be compared
// with literals such as 1u without a sign warning.
std::size_t count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

// Of the six LIST answers two become folders. The name sent as a literal is skipped and logged,
// the \NoSelect one is left out, and so are the two names that begin with "vokmar:", one bare and
// one quoted. The roles come from the name for INBOX and from the \Sent mark for Inviata.
TEST_F(ImapDriverTest, FolderListingSkipsLiteralNamesAndSurvivesABadStatus) {
  testing::LogCapture logs;
  const auto port = start({{"LIST", "* LIST () \"/\" {5}\r\nWeird\r\n* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                                    "* LIST (\\Sent) \"/\" Inviata\r\n* LIST (\\NoSelect) \"/\" Padre\r\n"
                                    "* LIST () \"/\" vokmar:sent\r\n* LIST () \"/\" \"vokmar:replies\"\r\n{TAG} OK done\r\n"},
                           {"STATUS \"INBOX\"", "* STATUS \"INBOX\" (MESSAGES 12 UNSEEN 3)\r\n{TAG} OK done\r\n"},
                           {"STATUS \"Inviata\"", "{TAG} BAD no status\r\n"}});
  const auto folders = driver(port).list_folders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], (MailFolder{"INBOX", "INBOX", "inbox", 12, 3}));
  // A STATUS answered BAD costs the folder its counts, not its place in the list: it stays with 0
  // and 0, and the failure shows only in the log.
  EXPECT_EQ(folders[1], (MailFolder{"Inviata", "Inviata", "sent", 0, 0}));
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"mail.imap.list_literal_skipped", "mail.imap.status_failed"}));
  EXPECT_EQ(logs.events()[1].text("folder"), "Inviata");
  // The events identify the account by account_id and carry no account field, so the mailbox
  // address does not end up in the log.
  EXPECT_EQ(logs.events()[0].text("account"), "<absent>");
  EXPECT_NE(logs.events()[0].text("account_id"), "");
  // The server folders named as the history folders are not listed: their ids open the history.
  EXPECT_EQ(count(commands(), "STATUS \"vokmar:sent\" (MESSAGES UNSEEN)"), 0u);
  EXPECT_EQ(count(commands(), "LOGOUT"), 1u);
}

// A folder the server marks for a role goes before any found by its name; among equals, the first.
TEST_F(ImapDriverTest, AFolderIsFoundByItsRole) {
  // In the first case "Posta inviata" comes earlier and matches by name, yet the folder marked
  // \Sent wins. With names alone, or with two marked folders, the order of the LIST answer
  // decides.
  struct Case {
    const char* name;
    std::string list;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {"marked after a name match", "* LIST () \"/\" \"Posta inviata\"\r\n* LIST (\\Sent) \"/\" Sent\r\n", "Sent"},
      {"names alone", "* LIST () \"/\" Inviata\r\n* LIST () \"/\" Sent\r\n", "Inviata"},
      {"two marked", "* LIST (\\Sent) \"/\" Inviata\r\n* LIST (\\Sent) \"/\" Sent\r\n", "Inviata"},
      {"none", "* LIST () \"/\" INBOX\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto port = start({{"LIST", c.list + "{TAG} OK done\r\n"}});
    std::optional<std::string> sent, spam;
    // Both lookups run on the one client of this session. The results are copied out through the
    // captured optionals, as the client is handed out for the length of the callback.
    driver(port).with_session([&](net::ImapClient& client) {
      sent = driver(port).find_role_folder_conn(client, "sent");
      spam = driver(port).find_role_folder_conn(client, "spam");
    });
    EXPECT_EQ(sent, c.sent) << c.name;
    // None of the lists holds a folder for this role, so the lookup must give nullopt instead of
    // settling for some other folder.
    EXPECT_EQ(spam, std::nullopt) << c.name;
    // Finding a role needs the LIST answer alone. A STATUS for each folder would add a round trip
    // per folder for counts nobody asked for.
    for (const std::string& command : commands()) EXPECT_EQ(command.rfind("STATUS", 0), std::string::npos) << c.name;
  }
}

// What a server announces before LOGIN may differ from what it offers afterwards, so the set must
// come from after it. If the LOGIN answer carries the list, no CAPABILITY is sent; otherwise the
// driver asks once. Names are put in upper case: "move" comes out as MOVE.
TEST_F(ImapDriverTest, CapabilitiesAreThoseAfterLogin) {
  struct Case {
    const char* name;
    boost::json::object scenario;
    std::set<std::string> capabilities;
    // How many CAPABILITY commands the fake should have read: 0 when LOGIN's answer was enough, 1
    // when the driver had to ask.
    std::size_t capability_commands;
  };
  const Case cases[] = {
      {"from LOGIN's code", {{"capabilities", "IMAP4rev1"}, {"login_capabilities", "IMAP4rev1 move UIDPLUS"}},
       {"IMAP4REV1", "MOVE", "UIDPLUS"}, 0},
      {"asked again after LOGIN", {{"capabilities", "IMAP4rev1 AUTH=PLAIN"}}, {"IMAP4REV1", "AUTH=PLAIN"}, 1},
  };
  for (const Case& c : cases) {
    const auto port = start({}, c.scenario);
    std::set<std::string> caps;
    driver(port).with_session([&](net::ImapClient& client) { caps = imap_capabilities(client); });
    EXPECT_EQ(caps, c.capabilities) << c.name;
    EXPECT_EQ(count(commands(), "CAPABILITY"), c.capability_commands) << c.name;
  }
}

// Unlike a refused search, a refused LIST does not throw: the result is empty, no STATUS follows,
// and the session still ends with LOGOUT.
TEST_F(ImapDriverTest, ARefusedListGivesNoFolders) {
  const auto port = start({{"LIST", "{TAG} NO no list\r\n"}});
  EXPECT_TRUE(driver(port).list_folders().empty());
  const auto sent = commands();
  EXPECT_EQ(sent, (std::vector<std::string>{"LOGIN", "LIST \"\" *", "LOGOUT"}));
}

// A refused search is a failure of the listing, never the whole folder passed for its result.
TEST_F(ImapDriverTest, ARefusedSearchFailsTheListing) {
  // Text outside ASCII adds CHARSET UTF-8 to the command, plain ASCII does not. The blanks around
  // the first query are trimmed before it is quoted. NO and BAD both end in ImapProtocolError and
  // differ only in the event that is logged.
  struct Case {
    const char* name;
    std::string query, command, reply, event;
  };
  const Case cases[] = {
      {"UTF-8 text, charset refused", " societ\xC3\xA0 ",
       "UID SEARCH CHARSET UTF-8 OR FROM \"societ\xC3\xA0\" SUBJECT \"societ\xC3\xA0\"",
       "{TAG} NO [BADCHARSET] no\r\n", "mail.imap.search_query_refused"},
      {"ASCII text refused", "rossi", "UID SEARCH OR FROM \"rossi\" SUBJECT \"rossi\"", "{TAG} NO no\r\n",
       "mail.imap.search_query_refused"},
      {"ASCII text answered BAD", "rossi", "UID SEARCH OR FROM \"rossi\" SUBJECT \"rossi\"", "{TAG} BAD no\r\n",
       "mail.imap.search_query_error"},
  };
  for (const Case& c : cases) {
    testing::LogCapture logs;
    // "UID SEARCH ALL" has a good answer on purpose. A driver that fell back to the whole folder
    // would get messages 1 and 2, return normally and so fail the EXPECT_THROW below.
    const auto port = start({{"EXAMINE", "* 2 EXISTS\r\n{TAG} OK [READ-ONLY] done\r\n"},
                             {"UID SEARCH", c.reply},
                             {"UID SEARCH ALL", "* SEARCH 1 2\r\n{TAG} OK done\r\n"}});
    EXPECT_THROW(driver(port).list_messages("INBOX", 50, 0, c.query), net::ImapProtocolError) << c.name;
    EXPECT_EQ(logs.names(), std::vector<std::string>{c.event}) << c.name;
    for (const auto& event : logs.events()) EXPECT_EQ(event.text("account"), "<absent>") << c.name;
    // The full sequence shows that no second search and no fetch follow the refusal.
    EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "EXAMINE \"INBOX\"", c.command, "LOGOUT"})) << c.name;
  }
}

// The header answer of message 2 alone, read and flagged \Seen.
const std::string kRowOfUid2 =
    "* 1 FETCH (UID 2 FLAGS (\\Seen) BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL NIL NIL NIL) "
    "BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)] {15}\r\nSubject: ciao\r\n)\r\n{TAG} OK done\r\n";

// The search finds two messages but the header answer holds only UID 2. The row for UID 1 is left
// out while the total stays 2, so a caller must not take the total for the number of rows. The
// answer has sequence number 1 and UID 2, so a row has to be matched by its UID.
TEST_F(ImapDriverTest, MissingRowsAreLeftOut) {
  testing::LogCapture logs;
  const auto port = start_inbox_of_two({{kHeaderFetch, kRowOfUid2}, {kSnippetFetch, "{TAG} BAD no snippets\r\n"}});
  const MessagePage page = driver(port).list_messages("INBOX", 50, 0, "");
  EXPECT_EQ(page.total, 2);
  ASSERT_EQ(page.messages.size(), 1u);
  EXPECT_EQ(page.messages[0].uid, "2");
  EXPECT_EQ(page.messages[0].subject, "ciao");
  EXPECT_TRUE(page.messages[0].is_read);
  EXPECT_EQ(page.messages[0].snippet, "");
  // One event, although the snippet fetch is refused twice, the second time in the session opened
  // for the retry.
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"mail.imap.snippet_fetch_failed"}));
  // The failed snippet is asked for once more, on its own in a session of its own.
  EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "EXAMINE \"INBOX\"", "UID SEARCH ALL", kHeaderFetch,
                                                  kSnippetFetch, "LOGOUT", "LOGIN", "EXAMINE \"INBOX\"", kSnippetFetch,
                                                  "LOGOUT"}));
}

TEST_F(ImapDriverTest, FailuresEndTheListingAndStillLogOut) {
  struct Case {
    const char* name;
    boost::json::object replies;
    std::string folder;
    std::string error;  // the start of what() ("" for a deadline)
  };
  const Case cases[] = {
      {"non-numeric UID", {{"UID SEARCH ALL", "* SEARCH 1 x2\r\n{TAG} OK done\r\n"}}, "INBOX",
       "invalid literal for int() with base 10: 'x2'"},
      {"refused folder", {{"EXAMINE", "{TAG} NO no such folder\r\n"}}, "Archivio",
       "SELECT fallita sulla cartella 'Archivio'"},
      {"refused folder with a quote", {{"EXAMINE", "{TAG} NO no such folder\r\n"}}, "it's",
       "SELECT fallita sulla cartella \"it's\""},
  };
  for (const Case& c : cases) {
    boost::json::object replies = c.replies;
    // A case that is not about EXAMINE needs the folder to open, or its own failure further on
    // would not be reached. The cases that refuse the folder keep their own reply.
    if (!replies.contains("EXAMINE")) replies["EXAMINE"] = "{TAG} OK done\r\n";
    const auto port = start(replies);
    try {
      driver(port).list_messages(c.folder, 50, 0, "");
      // Records the failure and goes on, so the LOGOUT check and the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const core::Error& e) {
      // The folder is quoted the way Python's repr does it: single quotes as in 'Archivio', but
      // double quotes when the name itself holds a single quote, as in "it's".
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    EXPECT_EQ(count(commands(), "LOGOUT"), 1u) << c.name;
  }
}

// A page whose fetch the server refuses is read again a message at a time in a new session: the
// message it still cannot read gets a row of its uid alone, the other its whole row.
TEST_F(ImapDriverTest, ARefusedPageFetchIsReadAgainAMessageAtATime) {
  // The first session ends at the refused page fetch, with its LOGOUT. The second opens the folder
  // again, asks for 2 and then 1, and fetches a snippet only for the message whose row could be
  // read. The search is not repeated, because its UIDs are still at hand.
  testing::LogCapture logs;
  // The same items as in kHeaderFetch for a single UID, so a row read this way is as complete as
  // one read with the page.
  const std::string single_2 = "UID FETCH 2 (FLAGS BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)])";
  const std::string single_1 = "UID FETCH 1 (FLAGS BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)])";
  const auto port = start_inbox_of_two(
      {{kHeaderFetch, "{TAG} NO [SERVERBUG] Internal error\r\n"},
       {single_2, kRowOfUid2},
       {single_1, "{TAG} NO [SERVERBUG] Internal error\r\n"},
       {kSnippetFetch, "* 1 FETCH (UID 2 BODY[1]<0> {5}\r\nsalve)\r\n{TAG} OK done\r\n"}});
  const MessagePage page = driver(port).list_messages("INBOX", 50, 0, "");
  EXPECT_EQ(page.total, 2);
  ASSERT_EQ(page.messages.size(), 2u);
  EXPECT_EQ(page.messages[0].subject, "ciao");
  EXPECT_EQ(page.messages[0].snippet, "salve");
  EXPECT_TRUE(page.messages[0].is_read);
  // Everything but the uid and the folder keeps its default value. Comparing the whole struct
  // proves that nothing from message 2 leaked into this row.
  MailMessageSummary alone;
  alone.uid = "1";
  alone.folder = "INBOX";
  EXPECT_EQ(page.messages[1], alone);
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"mail.imap.page_fetch_failed", "mail.imap.page_unreadable_messages"}));
  EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "EXAMINE \"INBOX\"", "UID SEARCH ALL", kHeaderFetch, "LOGOUT",
                                                  "LOGIN", "EXAMINE \"INBOX\"", single_2, single_1, kSnippetFetch,
                                                  "LOGOUT"}));
}

// EXAMINE is answered so that the stall meets the search, in the middle of a session. The 300 ms
// deadline replaces the default of ten seconds, which this test would otherwise wait out. The
// error type is the one for the network, not the protocol error of a refusal.
TEST_F(ImapDriverTest, AStalledServerFailsWithANetworkError) {
  const auto port = start({{"EXAMINE", "{TAG} OK done\r\n"}, {"UID SEARCH ALL", "STALL"}});
  EXPECT_THROW(driver(port, "s3cret", std::chrono::milliseconds(300)).list_messages("INBOX"), net::ImapNetworkError);
}

TEST_F(ImapDriverTest, MissingSettingsFailBeforeLogin) {
  const auto port = start({});
  try {
    driver(port, "").list_folders();
    ADD_FAILURE() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "smtp_password_encrypted vuoto per account alice@example.org");
  }
  // The empty password is noticed once the connection is open: no LOGIN is sent, but the session
  // is closed with LOGOUT all the same.
  EXPECT_EQ(commands(), std::vector<std::string>{"LOGOUT"});

  // With no host there is nothing to connect to, so this part uses neither the fake nor its port,
  // and the default options will do.
  models::SenderAccount no_host;
  no_host.mailbox_email = "alice@example.org";
  try {
    ImapDriver(no_host).list_folders();
    ADD_FAILURE() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "imap_host mancante per account alice@example.org");
  }
}

// An answer to the message fetch: `before` and `after` stand around the message's literal.
std::string detail_answer(const std::string& before, const std::string& message, const std::string& after) {
  // The length is taken from the message itself, so the announced size and the bytes that follow
  // cannot drift apart. For kMessage that gives {74}.
  return before + "{" + std::to_string(message.size()) + "}\r\n" + message + after;
}

const std::string kMessage = "From: a@example.org\r\nSubject: ciao\r\nMessage-ID: <x@example.org>\r\n\r\ncorpo\r\n";
// PEEK fetches the whole message without setting \Seen, so opening a message does not mark it
// read. That is left to mark_read.
const std::string kDetailFetch = "UID FETCH 42 (FLAGS BODY.PEEK[])";

// A server may slip news about other messages into any answer. Flags count only if they belong to
// the FETCH that carries UID 42, be it before or after the literal and in whatever case. The last
// case has news without a UID, which can be told apart only by its sequence number: 2 instead of
// 1.
TEST_F(ImapDriverTest, TheDetailReadsItsOwnFlagsWhereverTheyStand) {
  struct Case {
    const char* name;
    std::string answer;
    bool is_read, is_flagged;
  };
  const Case cases[] = {
      {"before the literal", detail_answer("* 1 FETCH (UID 42 FLAGS (\\Seen \\Flagged) BODY[] ", kMessage, ")\r\n"), true, true},
      {"after the literal, in capitals", detail_answer("* 1 FETCH (UID 42 BODY[] ", kMessage, " FLAGS (\\SEEN))\r\n"), true, false},
      {"no flags", detail_answer("* 1 FETCH (UID 42 FLAGS () BODY[] ", kMessage, ")\r\n"), false, false},
      {"another message's news inside the answer",
       "* 2 FETCH (UID 43 FLAGS (\\Seen \\Flagged))\r\n" +
           detail_answer("* 1 FETCH (UID 42 BODY[] ", kMessage, ")\r\n* 3 FETCH (UID 44 FLAGS (\\Seen))\r\n"),
       false, false},
      {"another message's news, flags after the literal",
       detail_answer("* 1 FETCH (UID 42 BODY[] ", kMessage, " FLAGS (\\Flagged))\r\n* 2 FETCH (FLAGS (\\Seen))\r\n"), false,
       true},
  };
  for (const Case& c : cases) {
    // The cases leave out the tagged line, which is added here to each of them.
    const auto port = start({{kDetailFetch, c.answer + "{TAG} OK done\r\n"}});
    const MailMessageDetail d = driver(port).get_message("INBOX", "42");
    EXPECT_EQ(d.summary.is_read, c.is_read) << c.name;
    EXPECT_EQ(d.summary.is_flagged, c.is_flagged) << c.name;
    EXPECT_EQ(d.summary.subject, "ciao") << c.name;
    EXPECT_EQ(d.message_id, "<x@example.org>") << c.name;
    EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "EXAMINE \"INBOX\"", kDetailFetch, "LOGOUT"})) << c.name;
  }
}

TEST_F(ImapDriverTest, AMessageAboveTheLiteralBoundIsReadPartByPart) {
  // Writes a string as an IMAP literal with its size in front: "caff=C3=A8 qui" becomes {14}, CRLF
  // and the 14 bytes.
  const auto lit = [](const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; };
  const std::string header = "From: a@example.org\r\nSubject: grande\r\nMessage-ID: <g@example.org>\r\n\r\n";
  const std::string text_mime = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  const std::string pdf_mime = "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"=?UTF-8?Q?t=C3=A0.pdf?=\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n";
  // The structure names the second part "x", while its MIME header has the encoded word for
  // "tà.pdf". The attachment is expected under the latter, which is why the MIME headers are
  // fetched on top of the structure.
  const std::string structure =
      R"((("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "QUOTED-PRINTABLE" 12 1 NIL NIL NIL NIL))"
      R"(("APPLICATION" "PDF" NIL NIL NIL "BASE64" 93600000 NIL ("ATTACHMENT" ("FILENAME" "x")) NIL NIL) "MIXED"))";
  const std::string parts = "UID FETCH 42 (BODY.PEEK[1.MIME] BODY.PEEK[2.MIME])";
  const std::string part_fetch = "UID FETCH 42 (BODY.PEEK[2.MIME] BODY.PEEK[2])";
  // The last 8 octets of the part: 93600000 - 8 = 93599992. They are enough to see how many "="
  // close the base64 text without reading the rest.
  const std::string tail_fetch = "UID FETCH 42 (BODY.PEEK[2]<93599992.8>)";
  // The first reply announces 93700000 bytes, more than 64 MiB (67108864), and sends just two, so
  // it can be turned down only on the announced size. part_fetch does the same for the attachment
  // further down.
  const auto port = start({
      {kDetailFetch, "* 1 FETCH (UID 42 BODY[] {93700000}\r\nxx"},
      {"UID FETCH 42 (FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])",
       "* 1 FETCH (UID 42 FLAGS (\\Flagged) RFC822.SIZE 93700000 BODYSTRUCTURE " + structure + " BODY[HEADER] " +
           lit(header) + ")\r\n{TAG} OK done\r\n"},
      {parts, "* 1 FETCH (UID 42 BODY[1.MIME] " + lit(text_mime) + " BODY[2.MIME] " + lit(pdf_mime) + ")\r\n{TAG} OK done\r\n"},
      {"UID FETCH 42 (BODY.PEEK[1])", "* 1 FETCH (UID 42 BODY[1] " + lit("caff=C3=A8 qui") + ")\r\n{TAG} OK done\r\n"},
      {part_fetch, "* 1 FETCH (UID 42 BODY[2.MIME] " + lit(pdf_mime) + " BODY[2] {93600000}\r\nJVBE"},
      {tail_fetch, "* 1 FETCH (UID 42 BODY[2]<93599992> " + lit("vbnQ==\r\n") + ")\r\n{TAG} OK done\r\n"},
  });
  ImapDriver d = driver(port);
  const MailMessageDetail detail = d.get_message("INBOX", "42");
  EXPECT_EQ(detail.summary.subject, "grande");
  EXPECT_TRUE(detail.summary.is_flagged);
  // The flags come from the second fetch, which lists \Flagged alone. Reading all the parts with
  // PEEK has not made the message read.
  EXPECT_FALSE(detail.summary.is_read);
  EXPECT_EQ(detail.body_text, "caff\xC3\xA8 qui");
  EXPECT_EQ(detail.message_id, "<g@example.org>");
  // Without BINARY the decoded size is reckoned from the encoded one, in lines of 76, less the
  // padding that ends the part.
  EXPECT_EQ(detail.attachments, (std::vector<MailAttachmentInfo>{{"2", "t\xC3\xA0.pdf", "application/pdf", 68399998}}));
  EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "EXAMINE \"INBOX\"", kDetailFetch, "LOGIN", "EXAMINE \"INBOX\"",
                                                  "UID FETCH 42 (FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])",
                                                  parts, "UID FETCH 42 (BODY.PEEK[1])", "CAPABILITY", tail_fetch,
                                                  "LOGOUT"}));
  // The listing above shows the attachment with its size, but downloading it is refused with a
  // type of its own, so a caller can tell this from a part that is missing.
  try {
    d.get_attachment("INBOX", "42", "2");
    ADD_FAILURE() << "no error";
  } catch (const AttachmentTooLarge& e) {
    EXPECT_EQ(std::string(e.what()), "Allegato troppo grande per essere scaricato (oltre 64 MiB).");
  }
}

TEST_F(ImapDriverTest, ReadingFailuresStillLogOut) {
  struct Case {
    const char* name;
    boost::json::object replies;
    // The cases differ in the method they call and in its arguments, so each brings its call
    // along. Results are dropped because only the error matters.
    std::function<void(ImapDriver&)> call;
    std::string error;
  };
  const Case cases[] = {
      {"refused fetch", {{kDetailFetch, "{TAG} NO no\r\n"}}, [](ImapDriver& d) { d.get_message("INBOX", "42"); },
       "FETCH fallita per il messaggio 42"},
      {"no such message", {{kDetailFetch, "{TAG} OK done\r\n"}}, [](ImapDriver& d) { d.get_message("it's", "42"); },
       "Messaggio 42 non trovato in \"it's\""},
      {"only another message's literal",
       {{kDetailFetch, detail_answer("* 9 FETCH (UID 7 BODY[] ", kMessage, ")\r\n{TAG} OK done\r\n")}},
       [](ImapDriver& d) { d.get_message("INBOX", "42"); }, "Messaggio 42 non trovato in 'INBOX'"},
      // Read part by part on a second connection, where the message is gone.
      {"a literal above the client's bound",
       {{kDetailFetch, "* 1 FETCH (UID 42 BODY[] {70000000}\r\nxx"},
        {"UID FETCH 42 (FLAGS RFC822.SIZE", "{TAG} OK done\r\n"}},
       [](ImapDriver& d) { d.get_message("INBOX", "42"); }, "Messaggio 42 non trovato in 'INBOX'"},
      {"refused part fetch", {{"UID FETCH 5", "{TAG} NO no\r\n"}},
       [](ImapDriver& d) { d.get_attachment("INBOX", "5", "2"); }, "FETCH allegato fallita per il messaggio 5"},
      {"no such part", {{"UID FETCH 5", "* 1 FETCH (UID 5)\r\n{TAG} OK done\r\n"}},
       [](ImapDriver& d) { d.get_attachment("INBOX", "5", "2.1"); }, "Allegato 2.1 non trovato nel messaggio 5"},
  };
  for (const Case& c : cases) {
    const auto port = start(c.replies);
    ImapDriver d = driver(port);
    try {
      c.call(d);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const net::ImapProtocolError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    // Exactly one also for the literal above the bound: there the first connection is dropped
    // without a LOGOUT and the second one sends it.
    EXPECT_EQ(count(commands(), "LOGOUT"), 1u) << c.name;
  }
}

// The content is decoded only as the part's MIME header says. Without that header "aGVsbG8=" stays
// as it is, and with base64 named there it becomes "hello". A missing file name turns into
// "allegato-" and the part number. A missing or malformed type turns into text/plain, and a valid
// one is put in lower case.
TEST_F(ImapDriverTest, APartReassembledFromWhatTheServerGives) {
  const std::string fetch = "UID FETCH 5 (BODY.PEEK[2.MIME] BODY.PEEK[2])";
  struct Case {
    const char* name;
    std::string answer;
    AttachmentContent want;
  };
  const auto lit = [](const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; };
  // This header stops right after its last field, while the next one ends in a blank line. Servers
  // may send either form and both have to parse.
  const std::string pdf = "Content-Type: Application/PDF\r\nContent-Disposition: attachment\r\n";
  const std::string named = "Content-Type: text/plain; name=\"a.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const Case cases[] = {
      {"body without MIME header", "* 1 FETCH (UID 5 BODY[2] " + lit("aGVsbG8=") + ")\r\n",
       {"aGVsbG8=", "allegato-2", "text/plain"}},
      {"MIME header without body", "* 1 FETCH (UID 5 BODY[2.MIME] " + lit(pdf) + " BODY[2] \"\")\r\n",
       {"", "allegato-2", "application/pdf"}},
      {"items in the other order, header ending in its blank line",
       "* 1 FETCH (UID 5 BODY[2] " + lit("aGVsbG8=") + " BODY[2.MIME] " + lit(named) + ")\r\n",
       {"hello", "a.txt", "text/plain"}},
      {"a body sent as a quoted string",
       "* 1 FETCH (UID 5 BODY[2.MIME] " + lit("Content-Transfer-Encoding: base64\r\n") + " BODY[2] \"aGk=\")\r\n",
       {"hi", "allegato-2", "text/plain"}},
      {"a type that is not type/subtype",
       "* 1 FETCH (UID 5 BODY[2.MIME] " + lit("Content-Type: pdf\r\n\r\n") + " BODY[2] " + lit("ab") + ")\r\n",
       {"ab", "allegato-2", "text/plain"}},
  };
  for (const Case& c : cases) {
    const auto port = start({{fetch, c.answer + "{TAG} OK done\r\n"}});
    const AttachmentContent got = driver(port).get_attachment("INBOX", "5", "2");
    // The fields are compared one at a time so that a failure shows which of them is wrong.
    EXPECT_EQ(got.content, c.want.content) << c.name;
    EXPECT_EQ(got.filename, c.want.filename) << c.name;
    EXPECT_EQ(got.mime_type, c.want.mime_type) << c.name;
    EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "EXAMINE \"INBOX\"", fetch, "LOGOUT"})) << c.name;
  }
}

TEST_F(ImapDriverTest, BadValuesAreRefusedBeforeAnyConnection) {
  const auto port = start({});
  ImapDriver d = driver(port);
  // Only ASCII digits may pass. "1:*" and "1,2" would widen the command to other messages, "42\n"
  // would break the line, and the escaped bytes are the Arabic-Indic digits for 42, which a check
  // aware of Unicode could take for a number.
  for (const std::string uid : {"", "1:*", "4 5", "1,2", "42\n", "\xD9\xA4\xD9\xA2", "-1", "+4"}) {
    EXPECT_THROW(d.get_message("INBOX", uid), core::ValueError) << uid;
    EXPECT_THROW(d.get_attachment("INBOX", uid, "2"), core::ValueError) << uid;
    // The bad value comes second here: a list has to be checked to its end before anything is
    // sent, not just at its first entry.
    EXPECT_THROW(d.mark_read("INBOX", {"3", uid}, true), core::ValueError) << uid;
    EXPECT_THROW(d.set_flag("INBOX", {uid}, true), core::ValueError) << uid;
    EXPECT_THROW(d.delete_messages("INBOX", {uid}), core::ValueError) << uid;
    EXPECT_THROW(d.archive("INBOX", {uid}), core::ValueError) << uid;
    EXPECT_THROW(d.move("INBOX", {uid}, "Altro"), core::ValueError) << uid;
  }
  // "HEADER" and "2.MIME" are valid section names in IMAP but not part numbers, so accepting them
  // would fetch something other than an attachment.
  for (const std::string part : {"", "1.", ".1", "1..2", "1.a", "2.MIME", "HEADER", "\xD9\xA4", "2\n"}) {
    try {
      d.get_attachment("INBOX", "5", part);
      ADD_FAILURE() << part;
    } catch (const core::ValueError& e) {
      // The part may hold any bytes, so it is first made valid UTF-8 and then written as a repr,
      // which keeps the line break of "2\n" from splitting the message.
      EXPECT_EQ(std::string(e.what()), "part_id non valido: " + core::text::py_repr(core::text::to_valid_utf8(part)));
    }
  }
  // Nothing to do: no connection either, whatever the server has.
  d.delete_messages("INBOX", {});
  d.archive("INBOX", {});
  d.mark_read("INBOX", {}, true);
  // The fake was running all along, so an empty log covers the refused values and the empty lists
  // alike.
  EXPECT_TRUE(commands().empty());
}

// Each call is a session of its own, opened with SELECT because EXAMINE would leave the folder
// read-only. The UIDs go out as one set just as given, duplicates included: 15, 3, 15 becomes
// 15,3,15.
TEST_F(ImapDriverTest, FlagChangesSendOneUidSetInTheCallersOrder) {
  const auto port = start({{"UID STORE 9", "{TAG} NO read-only\r\n"}});
  ImapDriver d = driver(port);
  d.mark_read("INBOX", {"15", "3", "15"}, true);
  d.mark_read("INBOX", {"15"}, false);
  d.set_flag("INBOX", {"7"}, true);
  d.set_flag("INBOX", {"7"}, false);
  try {
    d.set_flag("it's", {"9"}, true);
    ADD_FAILURE() << "no error";
  } catch (const net::ImapProtocolError& e) {
    EXPECT_STREQ(e.what(), "STORE +FLAGS \\Flagged fallita in \"it's\"");
  }
  std::vector<std::string> stores;
  // Keeps only the commands that open a folder or store flags. LOGIN and LOGOUT around each call
  // are not the subject here.
  for (const std::string& c : commands())
    if (c.rfind("UID STORE", 0) == 0 || c.rfind("SELECT", 0) == 0) stores.push_back(c);
  EXPECT_EQ(stores, (std::vector<std::string>{"SELECT \"INBOX\"", "UID STORE 15,3,15 +FLAGS (\\Seen)", "SELECT \"INBOX\"",
                                              "UID STORE 15 -FLAGS (\\Seen)", "SELECT \"INBOX\"",
                                              "UID STORE 7 +FLAGS (\\Flagged)", "SELECT \"INBOX\"",
                                              "UID STORE 7 -FLAGS (\\Flagged)", "SELECT \"it's\"",
                                              "UID STORE 9 +FLAGS (\\Flagged)"}));
}

// Cestino is found as the trash by its mark, Archivio as the archive by its name alone.
const char* kFolderList = "* LIST (\\Trash) \"/\" Cestino\r\n* LIST () \"/\" Archivio\r\n{TAG} OK done\r\n";

// When MOVE is missing, refused or answered BAD, the same result comes from COPY, then \Deleted,
// then an expunge. The order matters: a message marked or expunged before its copy exists would be
// lost. With UIDPLUS the expunge names the UIDs 4,2; without it the plain EXPUNGE is left, which
// removes whatever is marked \Deleted in the folder.
TEST_F(ImapDriverTest, MovesFallBackToCopyingWhenMoveFails) {
  struct Case {
    const char* name;
    std::string capabilities;
    std::string move_answer;  // empty: no UID MOVE expected
    std::vector<std::string> events;
    std::vector<std::string> sent;  // after SELECT
  };
  const std::string copy = "UID COPY 4,2 \"Cestino\"", store = "UID STORE 4,2 +FLAGS (\\Deleted)";
  const Case cases[] = {
      {"MOVE refused", "IMAP4rev1 MOVE UIDPLUS", "{TAG} NO [OVERQUOTA] full\r\n", {"mail.imap.move_refused_fallback"},
       {"UID MOVE 4,2 \"Cestino\"", copy, store, "UID EXPUNGE 4,2"}},
      {"MOVE answered BAD", "IMAP4rev1 MOVE", "{TAG} BAD what\r\n", {"mail.imap.move_error_fallback"},
       {"UID MOVE 4,2 \"Cestino\"", copy, store, "EXPUNGE"}},
      {"MOVE done", "IMAP4rev1 MOVE", "{TAG} OK moved\r\n", {}, {"UID MOVE 4,2 \"Cestino\""}},
      {"no MOVE announced", "IMAP4rev1 UIDPLUS", "", {}, {copy, store, "UID EXPUNGE 4,2"}},
  };
  for (const Case& c : cases) {
    testing::LogCapture logs;
    boost::json::object replies{{"LIST", kFolderList}};
    // A case without MOVE leaves the reply out. That no UID MOVE is sent there is shown by the
    // exact list of commands below.
    if (!c.move_answer.empty()) replies["UID MOVE"] = c.move_answer;
    const auto port = start(replies, {{"login_capabilities", c.capabilities}});
    driver(port).delete_messages("INBOX", {"4", "2"});
    EXPECT_EQ(logs.names(), c.events) << c.name;
    // Cases without events would read past the end of an empty list here.
    if (!c.events.empty()) {
      EXPECT_EQ(logs.events()[0].text("dest"), "Cestino") << c.name;
      if (c.events[0] == "mail.imap.move_refused_fallback") {
        EXPECT_EQ(logs.events()[0].text("status"), "NO") << c.name;
      }
    }
    // The trash has to be known before the source folder is opened, so LIST comes ahead of SELECT
    // in each case.
    std::vector<std::string> want = {"LOGIN", "LIST \"\" *", "SELECT \"INBOX\""};
    want.insert(want.end(), c.sent.begin(), c.sent.end());
    want.push_back("LOGOUT");
    EXPECT_EQ(commands(), want) << c.name;
  }
}

TEST_F(ImapDriverTest, ARefusedCopyMarksNothing) {
  // No MOVE here, so the driver goes straight to COPY, the step under test.
  const boost::json::object caps{{"login_capabilities", "IMAP4rev1"}};
  const auto port = start({{"LIST", kFolderList}, {"UID COPY", "{TAG} NO [TRYCREATE] no\r\n"}}, caps);
  try {
    driver(port).move("INBOX", {"4"}, "Altrove");
    ADD_FAILURE() << "no error";
  } catch (const net::ImapProtocolError& e) {
    EXPECT_STREQ(e.what(), "COPY verso 'Altrove' fallita");
  }
  // The sequence stops at the COPY: with no copy made, no \Deleted and no expunge may follow, and
  // the message stays where it was. There is no LIST either, as move() was given its destination
  // by name.
  EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "SELECT \"INBOX\"", "UID COPY 4 \"Altrove\"", "LOGOUT"}));
  // A refused \Deleted after the copy says so.
  const auto second = start({{"LIST", kFolderList}, {"UID STORE", "{TAG} NO no\r\n"}}, caps);
  try {
    driver(second).archive("INBOX", {"4"});
    ADD_FAILURE() << "no error";
  } catch (const net::ImapProtocolError& e) {
    EXPECT_STREQ(e.what(), "STORE +FLAGS \\Deleted fallita");
  }
  // Inside the archive nothing is selected.
  const auto third = start({{"LIST", kFolderList}});
  driver(third).archive("Archivio", {"4"});
  EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "LIST \"\" *", "LOGOUT"}));
  // No trash: refused after the LIST.
  const auto fourth = start({{"LIST", "* LIST () \"/\" INBOX\r\n{TAG} OK done\r\n"}});
  EXPECT_THROW(driver(fourth).delete_messages("INBOX", {"4"}), MailActionUnsupported);
  EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "LIST \"\" *", "LOGOUT"}));
}

// The literals the fake read, as (size, form, bytes).
std::vector<std::tuple<std::size_t, std::string, std::string>> literals(const std::string& output) {
  std::vector<std::tuple<std::size_t, std::string, std::string>> out;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("literal ", 0) != 0) continue;
    std::istringstream words(line.substr(8));
    std::size_t size = 0;
    std::string form, hex, bytes;
    words >> size >> form >> hex;
    // Two hex digits make one byte, so "0d0a" gives CR and LF. The bound i + 1 keeps substr from
    // taking half a pair at the end, and an empty literal leaves bytes empty.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    out.emplace_back(size, form, bytes);
  }
  return out;
}

TEST_F(ImapDriverTest, SentCopies) {
  const std::string sent_list = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\Sent) \"/\" Inviata\r\n"
                                "* LIST (\\Sent) \"/\" Sent\r\n{TAG} OK done\r\n";
  // The line ends are mixed on purpose: a bare LF after the subject and a bare CR between "uno"
  // and "due". The driver must send the form below with CRLF throughout, which grows the text from
  // 52 to 54 bytes, and the size in APPEND must be the one after that change.
  const std::string raw = "Subject: x\nMessage-ID: <id@example.org>\r\n\r\nuno\rdue\r\n";
  const std::string crlf = "Subject: x\r\nMessage-ID: <id@example.org>\r\n\r\nuno\r\ndue\r\n";
  // Left open after the number: a case adds "}" for a literal that waits for the server's
  // go-ahead, or "+}" when LITERAL+ allows sending it at once. Of the two folders marked \Sent the
  // first, Inviata, is used.
  const std::string append = "APPEND \"Inviata\" (\\Seen) {" + std::to_string(crlf.size());
  struct Case {
    const char* name;
    boost::json::object scenario;
    boost::json::object replies;
    std::optional<std::string> message_id;
    // Holds the folder that received the copy, or else the reason why none was made. The cases
    // fill one of the two and leave the other nullopt.
    SentCopyOutcome outcome;
    std::vector<std::string> sent;  // after LOGIN and LIST
    std::string literal_form;       // "" when nothing is appended
  };
  // The search for an existing copy is only a precaution. If the folder cannot be examined, the
  // search fails, or the id cannot go into a quoted string (a quote, backslash, NUL, line break or
  // non-ASCII byte), the copy is appended without it.
  const SentCopyOutcome copied{std::string("Inviata"), std::nullopt};
  const Case cases[] = {
      {"already there", {}, {{"SEARCH", "* SEARCH 4\r\n{TAG} OK done\r\n"}}, "<id@example.org>",
       {std::nullopt, std::string(SENT_COPY_ALREADY_THERE)},
       {"EXAMINE \"Inviata\"", "SEARCH HEADER Message-ID \"<id@example.org>\""}, ""},
      {"not there, synchronising literal", {}, {{"SEARCH", "* SEARCH\r\n{TAG} OK done\r\n"}}, "<id@example.org>", copied,
       {"EXAMINE \"Inviata\"", "SEARCH HEADER Message-ID \"<id@example.org>\"", append + "}"}, "sync"},
      {"LITERAL+", {{"login_capabilities", "IMAP4rev1 LITERAL+"}}, {}, std::nullopt, copied, {append + "+}"}, "plus"},
      {"examine refused", {}, {{"EXAMINE", "{TAG} NO no\r\n"}}, "<id@example.org>", copied,
       {"EXAMINE \"Inviata\"", append + "}"}, "sync"},
      {"search answered BAD", {}, {{"SEARCH", "{TAG} BAD no\r\n"}}, "<id@example.org>", copied,
       {"EXAMINE \"Inviata\"", "SEARCH HEADER Message-ID \"<id@example.org>\"", append + "}"}, "sync"},
      {"empty id", {}, {}, "", copied, {append + "}"}, "sync"},
      {"quote", {}, {}, "<a\"@x>", copied, {append + "}"}, "sync"},
      {"backslash", {}, {}, "<a\\@x>", copied, {append + "}"}, "sync"},
      {"non-ASCII", {}, {}, "<\xC3\xA8@x>", copied, {append + "}"}, "sync"},
      {"line break", {}, {}, "<a@x>\r\nA9 DELETE INBOX", copied, {append + "}"}, "sync"},
      {"NUL", {}, {}, std::string("<a\0@x>", 6), copied, {append + "}"}, "sync"},
      {"no sent folder", {}, {{"LIST", "* LIST () \"/\" INBOX\r\n{TAG} OK done\r\n"}}, "<id@example.org>",
       {std::nullopt, std::string(SENT_COPY_NO_FOLDER)}, {}, ""},
      {"refused list", {}, {{"LIST", "{TAG} NO no\r\n"}}, "<id@example.org>",
       {std::nullopt, std::string(SENT_COPY_NO_FOLDER)}, {}, ""},
  };
  for (const Case& c : cases) {
    boost::json::object replies = c.replies;
    if (!replies.contains("LIST")) replies["LIST"] = sent_list;
    if (!replies.contains("APPEND")) replies["APPEND"] = "{TAG} OK [APPENDUID 1 9] done\r\n";
    boost::json::object scenario = c.scenario;
    // Announcing the capabilities with LOGIN spares the CAPABILITY command, which would otherwise
    // turn up in the list compared below. Without LITERAL+ among them the literal is a
    // synchronising one.
    if (!scenario.contains("login_capabilities")) scenario["login_capabilities"] = "IMAP4rev1";
    const auto port = start(replies, scenario);
    EXPECT_EQ(driver(port).append_to_sent(raw, c.message_id), c.outcome) << c.name;
    std::vector<std::string> want = {"LOGIN", "LIST \"\" *"};
    want.insert(want.end(), c.sent.begin(), c.sent.end());
    want.push_back("LOGOUT");
    EXPECT_EQ(commands(), want) << c.name;
    const auto got = literals(read_file(output_));
    if (c.literal_form.empty()) {
      EXPECT_TRUE(got.empty()) << c.name;
    } else {
      // ASSERT and not EXPECT, because the next lines read got[0].
      ASSERT_EQ(got.size(), 1u) << c.name;
      EXPECT_EQ(std::get<1>(got[0]), c.literal_form) << c.name;
      EXPECT_EQ(std::get<2>(got[0]), crlf) << c.name;
    }
  }
  // A refused APPEND fails, and still logs out.
  const auto port = start({{"LIST", sent_list}, {"APPEND", "{TAG} NO [OVERQUOTA] full\r\n"}});
  try {
    driver(port).append_to_sent(raw);
    ADD_FAILURE() << "no error";
  } catch (const net::ImapProtocolError& e) {
    EXPECT_STREQ(e.what(), "APPEND fallita sulla cartella 'Inviata'");
  }
  EXPECT_EQ(count(commands(), "LOGOUT"), 1u);
}

TEST_F(ImapDriverTest, AFolderIdWithALineBreakIsRefusedBeforeItIsSent) {
  const auto port = start({});
  EXPECT_THROW(driver(port).list_messages("a\r\nA1 DELETE INBOX"), core::ValueError);
  // The check comes while the folder is being quoted, after LOGIN: the session is open, but
  // nothing of the id has reached the server.
  EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "LOGOUT"}));
  // A quote and a backslash each get a backslash in front, so five characters become seven between
  // the outer quotes.
  EXPECT_EQ(quote_mailbox("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_mailbox(""), "\"\"");
  // The length is given because the literal would otherwise end at the NUL and leave just "a", a
  // valid name.
  EXPECT_THROW(quote_mailbox(std::string("a\0b", 3)), core::ValueError);
}

}  // namespace
}  // namespace vokmar::mail_client
