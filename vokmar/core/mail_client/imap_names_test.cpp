/*
 * Checks folder name decoding, LIST line parsing and role choice, each with a table of inputs and
 * expected results run through one loop. The tests do not feed one another: the role table
 * supplies its flags already lower-cased and its names already decoded, the form role_for expects.
 * Expected text is written as UTF-8 bytes, and a failing row prints its input.
 */
#include "vokmar/core/mail_client/imap_names.h"

#include <gtest/gtest.h>

#include "vokmar/core/mail_client/records.h"

namespace vokmar::core::mail_client {
namespace {

TEST(ImapNames, DecodesModifiedUtf7) {
  struct Case {
    std::string wire, display;
  };
  // Rows whose display equals the wire form are mostly sections that must be copied untouched.
  // "AO" holds 12 bits, so only one byte, half a UTF-16 unit; "2D0" gives D8 3D, a high surrogate
  // with nothing after it; "AO=k" has data after its padding.
  const Case cases[] = {
      {"INBOX/Clienti", "INBOX/Clienti"},
      {"&-", "&"},
      {"&-&-", "&&"},
      {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", "~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"Soci&AOk-t&AOk-", "Soci\xC3\xA9t\xC3\xA9"},
      {"&2D3eAA-", "\xF0\x9F\x98\x80"},                                // a surrogate pair
      {"&U/BTFw-", "\xE5\x8F\xB0\xE5\x8C\x97"},                        // "/" in place of ","
      {"&AEE-", "A"},                                                  // plain ASCII encoded
      {"&AO*-x", "&AO*-x"},                                            // outside the alphabet
      {"&AO-", "&AO-"},                                                // a single byte
      {"&2D0-", "&2D0-"},                                              // an unpaired surrogate
      {"a&AOk", "a&AOk"},                                              // no "-"
      {"&AO*-&AOk-", "&AO*-\xC3\xA9"},                                 // bad then good
      {"&AOk=-", "\xC3\xA9"},                                         // "=" as final padding
      {"&AO=k-", "&AO=k-"},                                          // "=" inside
      {"x\xC3\xA9&AOk-", "x\xC3\xA9\xC3\xA9"},                         // non-ASCII copied
      {"&\xC3\xA9-", "&\xC3\xA9-"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_modified_utf7(c.wire), c.display) << c.wire;
}

TEST(ImapNames, ParsesListLines) {
  struct Case {
    std::string line;
    bool matches;
    std::set<std::string> flags;
    std::string delimiter, name;
  };
  // Backslashes are escaped twice, for C++ and for IMAP: eight in the source are four on the wire
  // and two in the name. A lone quote and "{12}" are taken as names as they stand, while "nil" in
  // small letters is no delimiter.
  const Case cases[] = {
      {"(\\HasNoChildren) \"/\" INBOX", true, {"\\hasnochildren"}, "/", "INBOX"},
      {"(\\HasNoChildren) \"/\" \"INBOX\"", true, {"\\hasnochildren"}, "/", "INBOX"},
      {"(\\HasNoChildren \\Sent) \".\" Sent", true, {"\\hasnochildren", "\\sent"}, ".", "Sent"},
      {"() \"/\" \"a \\\"b\\\" c\"", true, {}, "/", "a \"b\" c"},
      {"() \"/\" \"a\\\\\\\\b\"", true, {}, "/", "a\\\\b"},
      {"() \"/\" \"a\\\\b\"", true, {}, "/", "a\\b"},
      {"() NIL Archive", true, {}, "", "Archive"},
      {"  (\\Noselect)   \"/\"    Parent \r\n", true, {"\\noselect"}, "/", "Parent"},
      {"() \"/\" \"", true, {}, "/", "\""},
      {"() \"/\" {12}", true, {}, "/", "{12}"},
      {"() \"/\" caf\xC3\xA9", true, {}, "/", "caf\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"(\\X\xC3\xA9) \"/\" a", true, {"\\x\xEF\xBF\xBD\xEF\xBF\xBD"}, "/", "a"},
      {"() nil Archive", false, {}, "", ""},
      {"() \"/\"", false, {}, "", ""},
      {"()\"/\" a", false, {}, "", ""},
      {"", false, {}, "", ""},
      {"() \"/\" a\nb", false, {}, "", ""},
  };
  for (const Case& c : cases) {
    const auto entry = parse_list_line(c.line);
    ASSERT_EQ(entry.has_value(), c.matches) << c.line;
    // Rows that must not match end here; their other expected fields are only fillers.
    if (!entry) continue;
    EXPECT_EQ(entry->flags, c.flags) << c.line;
    EXPECT_EQ(entry->delimiter, c.delimiter) << c.line;
    EXPECT_EQ(entry->name, c.name) << c.line;
  }
}

TEST(ImapNames, GivesRoles) {
  struct Case {
    std::set<std::string> flags;
    std::string name, delimiter;
    std::string_view role;
  };
  // INBOX as the whole name wins even over "\\all", but as the last segment of "Archive/INBOX" it
  // gives no role. "Cestino/" ends in an empty segment, and "Sent Items 2023" shows that a hint
  // must match the whole segment, not just its beginning.
  const Case cases[] = {
      {{"\\sent"}, "Inbox", "/", ROLE_INBOX},
      {{}, "inbox", "/", ROLE_INBOX},
      {{"\\hasnochildren", "\\all"}, "Whatever", "/", ROLE_ARCHIVE},
      {{"\\all"}, "INBOX", "/", ROLE_INBOX},
      {{}, "Spam", "/", ROLE_SPAM},
      {{}, "Junk E-mail", "/", ROLE_SPAM},
      {{}, "INBOX.Sent Items", ".", ROLE_SENT},
      {{}, "INBOX/Inviata", "/", ROLE_SENT},
      {{}, "Clienti/Bozze ", "/", ROLE_DRAFTS},
      {{}, "Posta inviata", "", ROLE_SENT},
      {{}, "Sent Items 2023", "/", ""},
      {{}, "Archive/INBOX", "/", ""},
      {{}, "Cestino/", "/", ""},
      {{"\\flagged"}, "Importanti", "/", ""},
      {{"\\junk"}, "Varie", "/", ROLE_SPAM},
      {{}, "Archivio", "/", ROLE_ARCHIVE},
      {{}, "Cestino", "/", ROLE_TRASH},
  };
  for (const Case& c : cases) EXPECT_EQ(role_for(c.flags, c.name, c.delimiter), c.role) << c.name;
}

}  // namespace
}  // namespace vokmar::core::mail_client
