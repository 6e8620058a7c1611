// The IMAP driver against a scripted server, for the answers a real server does not give.

#include "vokmar/mail/imap_driver.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace vokmar::mail {
namespace {

using testing::ChildProcess;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::string kHeaderFetch = "UID FETCH 2,1 (FLAGS BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT DATE)])";
const std::string kSnippetFetch = "UID FETCH 2,1 (BODY.PEEK[1]<0.2048>)";

class ImapDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir("imap-driver-fake");
    ca_ = new testing::TestCa(dir_->path() / "ca");
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete dir_;
  }

  // Starts the fake with scripted replies; returns its port.
  std::uint16_t start(const boost::json::object& replies, boost::json::object scenario = {}) {
    const std::string name = "fake" + std::to_string(++runs_);
    const auto scenario_file = dir_->path() / (name + ".json");
    scenario["replies"] = replies;
    std::ofstream(scenario_file) << boost::json::serialize(scenario);
    const auto port = testing::free_port();
    output_ = dir_->path() / (name + ".log");
    const testing::TestLeaf leaf = ca_->good();
    fake_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{testing::python3(), (testing::support_dir() / "imap_fake.py").string(),
                                 std::to_string(port), leaf.chain.string(), leaf.key.string(), scenario_file.string()},
        output_, "listening");
    return port;
  }
  // The commands the fake read, without tags.
  std::vector<std::string> commands() {
    testing::wait_for_change(
        output_, [&] { const std::string t = read_file(output_); return t.find("cmd A") == std::string::npos || t.find(" LOGOUT") != std::string::npos; },
        std::chrono::seconds(1));
    std::vector<std::string> out;
    std::istringstream in(read_file(output_));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("cmd ", 0) != 0) continue;
      std::string command = line.substr(line.find(' ', 4) + 1);
      while (!command.empty() && command.back() == ' ') command.pop_back();
      out.push_back(command);
    }
    return out;
  }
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
    options.trust = net::mail_trust_for(ca_->root());
    options.timeout = timeout;
    options.decrypt = [](const std::string& c) { return c.substr(4); };
    return ImapDriver(std::move(a), options);
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::TestCa* ca_ = nullptr;
  static inline int runs_ = 0;
  std::filesystem::path output_;
  std::unique_ptr<ChildProcess> fake_;
};

std::size_t count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

TEST_F(ImapDriverTest, FolderListingSkipsLiteralNamesAndSurvivesABadStatus) {
  testing::LogCapture logs;
  const auto port = start({{"LIST", "* LIST () \"/\" {5}\r\nWeird\r\n* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
                                    "* LIST (\\Sent) \"/\" Inviata\r\n* LIST (\\NoSelect) \"/\" Padre\r\n{TAG} OK done\r\n"},
                           {"STATUS \"INBOX\"", "* STATUS \"INBOX\" (MESSAGES 12 UNSEEN 3)\r\n{TAG} OK done\r\n"},
                           {"STATUS \"Inviata\"", "{TAG} BAD no status\r\n"}});
  const auto folders = driver(port).list_folders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], (MailFolder{"INBOX", "INBOX", "inbox", 12, 3}));
  EXPECT_EQ(folders[1], (MailFolder{"Inviata", "Inviata", "sent", 0, 0}));
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"mail.imap.list_literal_skipped", "mail.imap.status_failed"}));
  EXPECT_EQ(logs.events()[1].text("folder"), "Inviata");
  EXPECT_EQ(count(commands(), "LOGOUT"), 1u);
}

TEST_F(ImapDriverTest, TheFirstFolderListedWithARoleIsFoundByIt) {
  const auto port = start({{"LIST", "* LIST () \"/\" Inviata\r\n* LIST (\\Sent) \"/\" Sent\r\n{TAG} OK done\r\n"}});
  std::optional<std::string> sent, spam;
  driver(port).with_session([&](net::ImapClient& client) {
    sent = driver(port).find_role_folder_conn(client, "sent");
    spam = driver(port).find_role_folder_conn(client, "spam");
  });
  EXPECT_EQ(sent, "Inviata");
  EXPECT_EQ(spam, std::nullopt);
  EXPECT_EQ(count(commands(), "STATUS \"Inviata\" (MESSAGES UNSEEN)"), 0u);
}

TEST_F(ImapDriverTest, CapabilitiesAreThoseAfterLogin) {
  struct Case {
    const char* name;
    boost::json::object scenario;
    std::set<std::string> capabilities;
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

TEST_F(ImapDriverTest, ARefusedListGivesNoFolders) {
  const auto port = start({{"LIST", "{TAG} NO no list\r\n"}});
  EXPECT_TRUE(driver(port).list_folders().empty());
  const auto sent = commands();
  EXPECT_EQ(sent, (std::vector<std::string>{"LOGIN", "LIST \"\" *", "LOGOUT"}));
}

TEST_F(ImapDriverTest, ARefusedUtf8SearchFallsBackAndMissingRowsAreLeftOut) {
  testing::LogCapture logs;
  const auto port = start(
      {{"EXAMINE", "* 2 EXISTS\r\n{TAG} OK [READ-ONLY] done\r\n"},
       {"UID SEARCH CHARSET", "{TAG} NO [BADCHARSET] no\r\n"},
       {"UID SEARCH ALL", "* SEARCH 1 2\r\n{TAG} OK done\r\n"},
       {kHeaderFetch, "* 1 FETCH (UID 2 FLAGS (\\Seen) BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL NIL "
                      "NIL NIL) BODY[HEADER.FIELDS (FROM TO SUBJECT DATE)] {15}\r\nSubject: ciao\r\n)\r\n{TAG} OK done\r\n"},
       {kSnippetFetch, "{TAG} BAD no snippets\r\n"}});
  const MessagePage page = driver(port).list_messages("INBOX", 50, 0, " societ\xC3\xA0 ");
  EXPECT_EQ(page.total, 2);
  ASSERT_EQ(page.messages.size(), 1u);
  EXPECT_EQ(page.messages[0].uid, "2");
  EXPECT_EQ(page.messages[0].subject, "ciao");
  EXPECT_TRUE(page.messages[0].is_read);
  EXPECT_EQ(page.messages[0].snippet, "");
  EXPECT_EQ(logs.names(), (std::vector<std::string>{"mail.imap.search_query_refused", "mail.imap.snippet_fetch_failed"}));
  EXPECT_EQ(logs.events()[0].text("status"), "NO");
  const auto sent = commands();
  EXPECT_EQ(sent, (std::vector<std::string>{"LOGIN", "EXAMINE \"INBOX\"",
                                            "UID SEARCH CHARSET UTF-8 OR FROM \"societ\xC3\xA0\" SUBJECT \"societ\xC3\xA0\"",
                                            "UID SEARCH ALL", kHeaderFetch, kSnippetFetch, "LOGOUT"}));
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
      {"refused header fetch", {{"UID SEARCH ALL", "* SEARCH 1 2\r\n{TAG} OK done\r\n"}, {kHeaderFetch, "{TAG} NO no\r\n"}},
       "INBOX", "FETCH header fallita sulla cartella 'INBOX'"},
      {"refused folder", {{"EXAMINE", "{TAG} NO no such folder\r\n"}}, "Archivio",
       "SELECT fallita sulla cartella 'Archivio'"},
      {"refused folder with a quote", {{"EXAMINE", "{TAG} NO no such folder\r\n"}}, "it's",
       "SELECT fallita sulla cartella \"it's\""},
  };
  for (const Case& c : cases) {
    boost::json::object replies = c.replies;
    if (!replies.contains("EXAMINE")) replies["EXAMINE"] = "{TAG} OK done\r\n";
    const auto port = start(replies);
    try {
      driver(port).list_messages(c.folder, 50, 0, "");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const core::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.name;
    }
    EXPECT_EQ(count(commands(), "LOGOUT"), 1u) << c.name;
  }
}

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
  EXPECT_EQ(commands(), std::vector<std::string>{"LOGOUT"});

  models::SenderAccount no_host;
  no_host.mailbox_email = "alice@example.org";
  try {
    ImapDriver(no_host).list_folders();
    ADD_FAILURE() << "no error";
  } catch (const core::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "imap_host mancante per account alice@example.org");
  }
}

TEST_F(ImapDriverTest, AFolderIdWithALineBreakIsRefusedBeforeItIsSent) {
  const auto port = start({});
  EXPECT_THROW(driver(port).list_messages("a\r\nA1 DELETE INBOX"), core::ValueError);
  EXPECT_EQ(commands(), (std::vector<std::string>{"LOGIN", "LOGOUT"}));
  EXPECT_EQ(quote_mailbox("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_mailbox(""), "\"\"");
  EXPECT_THROW(quote_mailbox(std::string("a\0b", 3)), core::ValueError);
}

}  // namespace
}  // namespace vokmar::mail
