// The rules of a mail written in the mail client: the subject of a new mail and of a reply, the
// thread headers from the answered message's values, the owner's signature and the signed body.
#include "vokmar/core/mail_client/compose.h"

#include <gtest/gtest.h>

namespace vokmar::core::mail_client {
namespace {

TEST(ComposeRulesTest, Subject) {
  struct Case {
    const char* name;
    std::string typed;
    std::optional<std::string> answered;  // none: a new mail
    std::string want;
  };
  const Case cases[] = {
      {"new mail trimmed", "  Offerta  ", std::nullopt, "Offerta"},
      {"new mail keeps its own Re:", "Re: Offerta", std::nullopt, "Re: Offerta"},
      {"new mail empty", "   ", std::nullopt, ""},
      {"reply, typed subject gets the prefix", "Offerta", std::string("Altro"), "Re: Offerta"},
      {"reply, typed RE: kept", "RE: Offerta", std::string("Altro"), "RE: Offerta"},
      {"reply, typed rE: kept", " rE:Offerta ", std::string("Altro"), "rE:Offerta"},
      {"reply, typed 'Re ' without colon", "Re Offerta", std::string("Altro"), "Re: Re Offerta"},
      {"reply, empty typed takes the answered one", "  ", std::string("Preventivo"), "Re: Preventivo"},
      {"reply, answered already prefixed", "", std::string("re: Preventivo"), "re: Preventivo"},
      {"reply, answered taken as stored", "", std::string(" Preventivo "), "Re:  Preventivo "},
      {"reply, answered with leading blank before re:", "", std::string(" Re: x"), "Re:  Re: x"},
      {"reply, both empty", "", std::string(""), "Re: "},
      {"reply, non-ASCII", "Càrta", std::string(""), "Re: Càrta"},
      {"reply, answered folded", "", std::string("Preventivo\r\n 2025"), "Re: Preventivo 2025"},
      {"reply, answered with a decoded line break", "", std::string("Preventivo\nBcc: x@y.it"),
       "Re: PreventivoBcc: x@y.it"},
      {"reply, answered with control characters", "", std::string("Pre\rven\x7ftivo\x01\t2025"),
       "Re: Preventivo\t2025"},
  };
  for (const Case& c : cases) EXPECT_EQ(compose_subject(c.typed, c.answered), c.want) << c.name;
}

TEST(ComposeRulesTest, ThreadHeaders) {
  struct Case {
    const char* name;
    std::string message_id;
    std::string references;
    std::optional<ThreadHeaders> want;
  };
  const Case cases[] = {
      {"no message id", "", "<a@x>", std::nullopt},
      {"id alone", "<m@x>", "", ThreadHeaders{"<m@x>", "<m@x>"}},
      {"references then id", "<m@x>", "  <a@x> <b@x> ", ThreadHeaders{"<m@x>", "<a@x> <b@x> <m@x>"}},
      {"no de-duplication", "<m@x>", "<m@x>", ThreadHeaders{"<m@x>", "<m@x> <m@x>"}},
      {"folded references unfolded", "<m@x>", "<a@x>\r\n <b@x>\n\t<c@x>",
       ThreadHeaders{"<m@x>", "<a@x> <b@x>\t<c@x> <m@x>"}},
      {"references with a bare CR left out", "<m@x>", "<a@x>\r<b@x>", ThreadHeaders{"<m@x>", "<m@x>"}},
      {"references with a NUL left out", "<m@x>", std::string("<a@x>\0", 6), ThreadHeaders{"<m@x>", "<m@x>"}},
      {"references ending in a line break left out", "<m@x>", "<a@x>\r\n", ThreadHeaders{"<m@x>", "<m@x>"}},
      {"id with a line break: unthreaded", "<m@x>\r\nBcc: x@y.it", "<a@x>", std::nullopt},
      {"id with DEL: unthreaded", "<m@x>\x7f", "", std::nullopt},
      {"folded id unfolded", "<m@\r\n x>", "", ThreadHeaders{"<m@ x>", "<m@ x>"}},
  };
  for (const Case& c : cases) {
    const std::optional<ThreadHeaders> got = thread_headers(c.message_id, c.references);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->in_reply_to, c.want->in_reply_to) << c.name;
    EXPECT_EQ(got->references, c.want->references) << c.name;
  }
}

TEST(ComposeRulesTest, SignatureAndBody) {
  struct Case {
    const char* name;
    std::optional<std::string> signature_text;
    std::optional<std::string> default_signature;
    std::string body;
    std::string want_signature;
    std::string want_body;
  };
  const Case cases[] = {
      {"signature text", std::string("Mario"), std::string("Vecchia"), "Ciao", "Mario", "Ciao\n\nMario"},
      {"empty body gives the signature alone", std::string(" Mario\n"), std::nullopt, "", "Mario", "Mario"},
      {"legacy signature trimmed", std::string(""), std::string("\n  Vecchia  \n"), "Ciao", "Vecchia",
       "Ciao\n\nVecchia"},
      {"legacy when none", std::nullopt, std::string("Vecchia"), "Ciao", "Vecchia", "Ciao\n\nVecchia"},
      {"blanks win and give none", std::string("   \n"), std::string("Vecchia"), " Ciao ", "", " Ciao "},
      {"neither", std::nullopt, std::nullopt, "  Ciao\n", "", "  Ciao\n"},
      {"body untrimmed before the signature", std::string("S"), std::nullopt, "Ciao \n", "S", "Ciao \n\n\nS"},
  };
  for (const Case& c : cases) {
    const std::string signature = pick_signature(c.signature_text, c.default_signature);
    EXPECT_EQ(signature, c.want_signature) << c.name;
    EXPECT_EQ(signed_body(c.body, signature), c.want_body) << c.name;
  }
}

}  // namespace
}  // namespace vokmar::core::mail_client
