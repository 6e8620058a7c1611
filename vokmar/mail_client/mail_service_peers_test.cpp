// The mail client service with the real drivers: a Dovecot mailbox (run unprivileged) and the
// Gmail driver against the local Gmail fake. The cache spares the servers repeated reads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "tests/support/dovecot.h"
#include "tests/support/fake_gmail.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_database.h"
#include "tests/support/test_ca.h"
#include "tests/support/temp_dir.h"
#include "vokmar/config/settings.h"
#include "vokmar/mail_client/imap_driver.h"
#include "vokmar/mail_client/mail_service.h"
#include "vokmar/mailboxes/service.h"
#include "vokmar/security/key_provider.h"
#include "vokmar/security/secrets.h"
#include "vokmar/mail_client/gmail_driver_factory.h"

namespace vokmar::mail_client {
namespace {

using testing::run_coroutine;

// IMAP drivers that trust the test CA and read "enc:<password>" as the password.
void use_test_imap_drivers(const testing::TestCa& ca) {
  set_driver_builders({.imap = [&ca](const models::SenderAccount& a) -> std::unique_ptr<MailDriver> {
    ImapDriverOptions options;
    options.trust = net::mail_trust_for(ca.root());
    options.decrypt = [](const std::string& c) { return c.substr(4); };
    return std::make_unique<ImapDriver>(a, options);
  }});
}

TEST(MailServiceDovecot, ReadsWithin30SecondsLogInOnceAndAFreshReadLogsInAgain) {
  testing::TempDir dir("mail-service-dovecot");
  testing::TestCa ca(dir.path() / "ca");
  testing::Dovecot server(ca.good(), {{"alice@example.org", "s3cret"}});
  server.save("alice@example.org",
              "From: Anna <anna@x.it>\r\nTo: alice@example.org\r\nSubject: Ciao\r\n"
              "Date: Wed, 05 Mar 2025 10:20:30 +0200\r\n\r\ncorpo\r\n");
  use_test_imap_drivers(ca);
  clear_cache();

  models::SenderAccount account;
  account.mailbox_email = "alice@example.org";
  account.display_name = "Alice";
  account.provider = "smtp";
  account.smtp_password_encrypted = "enc:s3cret";
  account.imap_host = "127.0.0.1";
  account.imap_port = server.port();

  EXPECT_EQ(run_coroutine(list_folders(account))->front().id, "INBOX");
  EXPECT_EQ(run_coroutine(list_folders(account))->front().id, "INBOX");
  EXPECT_EQ(server.logins("alice@example.org", 1), 1u);
  EXPECT_EQ(run_coroutine(list_messages(account, "INBOX"))->messages.at(0).subject, "Ciao");
  EXPECT_EQ(run_coroutine(list_messages(account, "INBOX"))->total, 1);
  EXPECT_EQ(server.logins("alice@example.org", 2), 2u);

  // After the mailbox's cache is dropped (a fresh read, an action, a send) the server is asked again.
  invalidate_account(account.id);
  EXPECT_EQ(run_coroutine(list_folders(account))->front().id, "INBOX");
  EXPECT_EQ(server.logins("alice@example.org", 3), 3u);

  set_driver_builders({});
  clear_cache();
}

// Calls held up by a mailbox whose server never answers leave another mailbox's folder list to
// run at once: it ends while they all still wait.
TEST(MailServiceDovecot, AHungServerHoldsUpOnlyItsOwnMailbox) {
  testing::TempDir dir("mail-service-hung");
  testing::TestCa ca(dir.path() / "ca");
  testing::Dovecot server(ca.good(), {{"alice@example.org", "s3cret"}});
  auto silent = std::make_unique<testing::SilentListener>();
  use_test_imap_drivers(ca);
  clear_cache();
  const auto mailbox = [](const std::string& id, std::uint16_t port) {
    models::SenderAccount account;
    account.id = id;
    account.mailbox_email = id + "@example.org";
    account.provider = "smtp";
    account.smtp_password_encrypted = "enc:s3cret";
    account.imap_host = "127.0.0.1";
    account.imap_port = port;
    return account;
  };
  const models::SenderAccount hung = mailbox("hung", silent->port());
  models::SenderAccount good = mailbox("good", server.port());
  good.mailbox_email = "alice@example.org";

  boost::asio::io_context loop;
  std::atomic<int> hung_done{0};
  for (int i = 0; i < 6; ++i)
    boost::asio::co_spawn(loop, list_folders(hung), [&](std::exception_ptr, FolderList) { ++hung_done; });
  std::thread waiting([&] { loop.run(); });
  // Time for the hung server to take its mailbox's calls (two at once, the rest in turn); the
  // check below holds however long they took to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_EQ(run_coroutine(list_folders(good))->front().id, "INBOX");
  EXPECT_EQ(hung_done.load(), 0);

  silent.reset();  // the held connections fail at once
  waiting.join();
  EXPECT_EQ(hung_done.load(), 6);
  set_driver_builders({});
  clear_cache();
}

TEST(MailServiceGmail, TwoFolderReadsMakeOneLabelsListing) {
  testing::TempDatabase database;
  security::get_key_provider().install(std::string(32, 'K'), "dek-v1", 1);
  ::setenv("GMAIL_CLIENT_ID", "client-1.apps", 1);
  ::setenv("GMAIL_CLIENT_SECRET", "secret", 1);
  clear_settings_cache();

  testing::FakeGmail gmail;
  gmail.token_answer("ya29.fresh");
  gmail.set_labels(R"([{"id":"INBOX","type":"system"},{"id":"Label_1","name":"Clienti","type":"user"}])");
  gmail.set_label("INBOX", R"({"id":"INBOX","messagesTotal":3,"messagesUnread":1})");
  gmail.set_label("Label_1", R"({"id":"Label_1","messagesTotal":2,"messagesUnread":0})");
  set_driver_builders({.gmail = [&gmail](const models::SenderAccount& a) {
    return make_gmail_driver(a, gmail.http());
  }});
  clear_cache();

  models::SenderAccount row = mailboxes::create_sender_account("op-1", "mario@firm.it", "Mario", "gmail");
  const auto refresh = security::encrypt_secret_with_key_id("1//refresh");
  row.gmail_refresh_token_encrypted = refresh.ciphertext;
  row.gmail_refresh_token_key_id = refresh.key_id;
  db::session_scope([&](db::Session& s) { s.update(row); });

  const auto first = run_coroutine(list_folders(row));
  const auto second = run_coroutine(list_folders(row));
  EXPECT_EQ(first.get(), second.get());
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].role, "inbox");
  EXPECT_EQ(gmail.count("/gmail/v1/users/me/labels"), 1u);

  // A Gmail mailbox refuses every action before any request, and its folders stay cached.
  const std::size_t before = gmail.server().requests().size();
  EXPECT_THROW(run_coroutine(perform_action(row, "read", "INBOX", {"m1"})), MailActionUnsupported);
  EXPECT_EQ(gmail.server().requests().size(), before);
  EXPECT_EQ(run_coroutine(list_folders(row)).get(), first.get());

  set_driver_builders({});
  clear_cache();
  security::get_key_provider().clear();
  ::unsetenv("GMAIL_CLIENT_ID");
  ::unsetenv("GMAIL_CLIENT_SECRET");
  clear_settings_cache();
}

}  // namespace
}  // namespace vokmar::mail_client
