// A mail written in the mail client as it goes out: header order and values, the reply's subject
// and thread headers, the owner's signature read from the database, the refusals of the builder.
#include "vokmar/mail_client/compose.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/temp_database.h"
#include "vokmar/core/mail/base.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::mail_client {
namespace {

models::SenderAccount account(const std::string& mailbox, const std::string& name, const std::string& owner) {
  models::SenderAccount a;
  a.id = "mb-1";
  a.owner_user_id = owner;
  a.mailbox_email = mailbox;
  a.display_name = name;
  return a;
}

void add_owner(const std::string& id, std::optional<std::string> signature_text,
               std::optional<std::string> default_signature) {
  models::User u;
  u.id = id;
  u.full_name = "Op " + id;
  u.email = id + "@firm.it";
  u.signature_text = std::move(signature_text);
  u.default_signature = std::move(default_signature);
  db::session_scope([&](db::Session& s) { s.insert(u); });
}

// The header names of a serialised message, in order, and its body.
std::pair<std::vector<std::string>, std::string> split(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  std::vector<std::string> names;
  std::istringstream in(raw.substr(0, end));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') names.push_back(line.substr(0, line.find(':')));
  return {names, raw.substr(end + 4)};
}

class ComposeTest : public ::testing::Test {
 protected:
  testing::TempDatabase database_;
};

TEST_F(ComposeTest, HeadersOfANewMailAndOfAReply) {
  add_owner("op-1", "", std::nullopt);
  MailMessageDetail original;
  original.summary.subject = "Preventivo";
  original.message_id = "<orig@cliente.it>";
  original.references = " <first@cliente.it>\r\n <second@cliente.it> ";
  struct Case {
    const char* name;
    const MailMessageDetail* original;
    std::vector<std::string> cc;
    std::vector<std::string> want_names;
  };
  const std::vector<std::string> tail = {"Subject",     "Date",         "Message-ID",
                                         "Reply-To",    "Content-Type", "Content-Transfer-Encoding",
                                         "MIME-Version"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"new mail", nullptr, {}, with({"From", "To"})},
      {"new mail with cc", nullptr, {"c@d.it", "e@f.it"}, with({"From", "To", "Cc"})},
      {"reply", &original, {"c@d.it"}, with({"From", "To", "Cc", "In-Reply-To", "References"})},
  };
  for (const Case& c : cases) {
    const core::mail::BuiltMessage built =
        build_compose_message(account("vendite@firm.it", "Ufficio Vendite", "op-1"), {"a@b.it", "x@y.it"},
                              c.cc, "  Offerta  ", "Ciao", c.original);
    const std::string raw = built.serialize();
    EXPECT_EQ(split(raw).first, c.want_names) << c.name << "\n" << raw;
    EXPECT_EQ(built.message.header("From"), "Ufficio Vendite <vendite@firm.it>") << c.name;
    EXPECT_EQ(built.message.header("To"), "a@b.it, x@y.it") << c.name;
    EXPECT_EQ(built.message.header("Reply-To"), "vendite@firm.it") << c.name;
    EXPECT_EQ(built.message.header("Message-ID"), built.message_id) << c.name;
    EXPECT_TRUE(std::regex_match(built.message_id, std::regex("<[0-9]+\\.[0-9]+\\.[0-9]+@firm\\.it>")))
        << built.message_id;
    EXPECT_EQ(built.message.header("Bcc"), std::nullopt) << c.name;
    EXPECT_EQ(built.message.header("Content-Type"), "text/plain; charset=\"utf-8\"") << c.name;
    EXPECT_EQ(built.message.header("MIME-Version"), "1.0") << c.name;
    if (c.original) {
      EXPECT_EQ(built.message.header("Subject"), "Re: Offerta");
      EXPECT_EQ(built.message.header("In-Reply-To"), "<orig@cliente.it>");
      EXPECT_EQ(built.message.header("References"),
                "<first@cliente.it> <second@cliente.it> <orig@cliente.it>");
    } else {
      EXPECT_EQ(built.message.header("Subject"), "Offerta");
    }
    if (!c.cc.empty()) {
      EXPECT_EQ(built.message.header("Cc"), c.cc.size() == 2 ? "c@d.it, e@f.it" : "c@d.it");
    }
  }
}

TEST_F(ComposeTest, FromAndMessageIdForms) {
  add_owner("op-1", "", std::nullopt);
  struct Case {
    const char* name;
    std::string mailbox;
    std::string display_name;
    std::string want_from;
    std::string want_domain;
  };
  const Case cases[] = {
      {"empty display name", "a@firm.it", "", "a@firm.it", "firm.it"},
      {"special characters quoted", "a@firm.it", "Rossi, Mario \"Jr.\"",
       "\"Rossi, Mario \\\"Jr.\\\"\" <a@firm.it>", "firm.it"},
      {"not ASCII encoded", "a@firm.it", "Niccolò", "=?utf-8?b?TmljY29sw7I=?= <a@firm.it>", "firm.it"},
      {"no at sign", "casella", "C", "C <casella>", "vokmar"},
      {"everything after the first at sign", "a@b@c.it", "", "a@b@c.it", "b@c.it"},
  };
  for (const Case& c : cases) {
    const auto built =
        build_compose_message(account(c.mailbox, c.display_name, "op-1"), {"x@y.it"}, {}, "S", "B", nullptr);
    EXPECT_EQ(built.message.header("From"), c.want_from) << c.name;
    EXPECT_EQ(built.message.header("Reply-To"), c.mailbox) << c.name;
    const std::string& id = built.message_id;
    EXPECT_EQ(id.substr(id.find('@') + 1), c.want_domain + ">") << c.name;
  }
}

TEST_F(ComposeTest, SignatureOfTheOwner) {
  add_owner("op-sig", "  Mario Rossi\nVendite  ", std::string("Vecchia"));
  add_owner("op-legacy", "", std::string("  Vecchia  "));
  add_owner("op-blank", "   ", std::string("Vecchia"));
  add_owner("op-none", "", std::nullopt);
  struct Case {
    const char* name;
    std::string owner;
    std::string body;
    std::string want;  // the body as sent, CRLF line ends
  };
  const Case cases[] = {
      {"signature", "op-sig", "Ciao", "Ciao\r\n\r\nMario Rossi\r\nVendite\r\n"},
      {"empty body: the signature alone", "op-sig", "", "Mario Rossi\r\nVendite\r\n"},
      {"legacy signature trimmed", "op-legacy", "Ciao", "Ciao\r\n\r\nVecchia\r\n"},
      {"blank signature text gives none", "op-blank", "Ciao", "Ciao\r\n"},
      {"no signature: the body as typed", "op-none", " Ciao \n", " Ciao \r\n"},
      {"owner gone", "op-gone", "Ciao", "Ciao\r\n"},
  };
  for (const Case& c : cases) {
    const auto built =
        build_compose_message(account("a@firm.it", "A", c.owner), {"x@y.it"}, {}, "S", c.body, nullptr);
    EXPECT_EQ(split(built.serialize()).second, c.want) << c.name;
  }
}

TEST_F(ComposeTest, RefusedHeaderValues) {
  add_owner("op-1", "", std::nullopt);
  struct Case {
    const char* name;
    std::string mailbox, display_name, subject;
    std::vector<std::string> to, cc;
  };
  const Case cases[] = {
      {"line feed in the subject", "a@firm.it", "A", "Ciao\nBcc: x@y.it", {"x@y.it"}, {}},
      {"carriage return inside the subject", "a@firm.it", "A", "Ci\rao", {"x@y.it"}, {}},
      {"line break in the display name", "a@firm.it", "A\r\nB", "S", {"x@y.it"}, {}},
      {"line break in a recipient", "a@firm.it", "A", "S", {"x@y.it\r\nRCPT TO:<z@w.it>"}, {}},
      {"NUL in a cc", "a@firm.it", "A", "S", {"x@y.it"}, {std::string("c@d.it\0", 7)}},
      {"mailbox not ASCII", "vèndite@firm.it", "A", "S", {"x@y.it"}, {}},
  };
  for (const Case& c : cases)
    EXPECT_THROW(build_compose_message(account(c.mailbox, c.display_name, "op-1"), c.to, c.cc, c.subject, "B",
                                       nullptr),
                 core::mail::MessageBuildError)
        << c.name;
}

}  // namespace
}  // namespace vokmar::mail_client
