/*
 * Runs SmtpClient's connection steps against a scripted server process, and checks the refusal its
 * constructor makes without any server. The first test drives connect, hello, login and quit in
 * that order inside a coroutine and inspects what they left behind; the second needs no coroutine.
 */
#include "vokmar/mail/smtp_client.h"

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/run_coroutine.h"
#include "tests/support/temp_dir.h"

namespace vokmar::mail {
namespace {

namespace asio = boost::asio;
using testing::ChildProcess;

TEST(SmtpClient, HeloOnlyServerGivesNoCapabilitiesAndNoAuth) {
  testing::TempDir dir("smtp-helo");
  const auto port = testing::free_port();
  ChildProcess peer({testing::python3(), (testing::support_dir() / "mail_fakes.py").string(), "helo",
                     std::to_string(port)},
                    dir.path() / "helo.log", "listening");
  // Starts with a marker, so an empty list at the end proves that the coroutine assigned it.
  std::vector<std::string> capabilities = {"not read"};
  std::string login_error;
  vokmar::testing::run_coroutine([&]() -> asio::awaitable<void> {
    SmtpSettings settings{"127.0.0.1", port, false, false, std::chrono::seconds(5), nullptr};
    SmtpClient client(std::move(settings));
    co_await client.connect();
    co_await client.ensure_hello();
    capabilities = client.capabilities();
    try {
      co_await client.login("alice", "pw");
    } catch (const SmtpNotSupportedError& e) {
      login_error = e.what();
    }
    co_await client.quit();
    EXPECT_FALSE(client.connected());
  }());
  EXPECT_EQ(capabilities, std::vector<std::string>{});
  EXPECT_EQ(login_error, "the server does not offer AUTH");
}

TEST(SmtpClient, BothTlsModesRefusedBeforeConnecting) {
  // Nothing has to listen on this port: the throw comes from the constructor, before connect()
  // could run.
  SmtpSettings settings{"127.0.0.1", 25, true, true, std::chrono::seconds(5), nullptr};
  EXPECT_THROW(SmtpClient{settings}, SmtpSettingsError);
}

}  // namespace
}  // namespace vokmar::mail
