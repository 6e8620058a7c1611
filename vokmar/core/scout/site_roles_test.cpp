// The role stored for each address of realistic company pages (tests/data/scout_roles/: contact,
// team and imprint pages in Italian and English with generic mailboxes next to named people,
// cards, lists, tables, JSON-LD and plain-text addresses) is that contact's own: never the role of
// the person printed next to a mailbox, of the next card, of a JSON-LD neighbour, or the start of
// a tag cut at the window's edge. A role printed after its address stays with it, a label stays
// with its link across the source's line ends, and a table row's first cell labels its others.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scout_plain_reading.h"
#include "vokmar/core/scout/extract.h"

namespace vokmar::core::scout {
namespace {

namespace fs = std::filesystem;

// A site's pages, the home page ("index") first, then by name.
std::vector<FetchedPage> site_pages(const std::string& domain) {
  const fs::path dir = fs::path(VOKMAR_SOURCE_ROOT) / "tests" / "data" / "scout_roles" / domain;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return (a == "index") != (b == "index") ? a == "index" : a < b;
  });
  std::vector<FetchedPage> pages;
  for (const std::string& name : names) {
    std::ifstream in(dir / (name + ".html"));
    std::stringstream html;
    html << in.rdbuf();
    pages.push_back({"https://" + domain + "/" + (name == "index" ? "" : name), 200, html.str()});
  }
  return pages;
}

struct SiteCase {
  const char* domain;
  std::map<std::string, std::string> roles;  // local part -> the role stored
};

TEST(ScoutSiteRoles, EveryStoredRoleIsTheContactsOwn) {
  const SiteCase cases[] = {
      // A travel agency's generic mailboxes under its technical director's line.
      {"viaggi-aurora.it", {{"booking", ""}, {"gruppi", ""}, {"direzione", ""}, {"assistenza.clienti", ""}}},
      // Cards with the role after the address: each card's role stays in its card.
      {"brenta-logistics.com", {{"tom", ""}, {"giulia.rinaldi", "ceo"}, {"peter.hall", "cfo"}}},
      // A staff table: each row's role is its own; the mailbox rows have none.
      {"studio-bellini.it",
       {{"paolo.bellini", "titolare"}, {"segreteria", ""}, {"laura.sartori", "responsabile"}, {"paghe", ""}}},
      // Lines of one paragraph split by line breaks.
      {"arredi-conti.it", {{"franco.conti", "titolare"}, {"showroom", ""}}},
      // JSON-LD contact points: the first one does not take the next one's type.
      {"meccanica-orsi.it", {{"info", ""}, {"commerciale", "direttore commerciale"}}},
      // The role window ends two characters into the next link's tag ("<a hr").
      {"brambilla-progetti.it", {{"brambilla.luca", ""}}},
      {"clarke-advisory.co.uk", {{"s.clarke", "managing director"}, {"careers", ""}}},
      {"villa-software.it", {{"marta.villa", "co-founder"}, {"jobs", ""}}},
      {"conti-trasporti.it", {{"anna.conti", "hr"}, {"logistica", ""}, {"qualita", ""}}},
      // Plain-text addresses of an imprint.
      {"weber-tools.com", {{"info", ""}, {"sales", ""}, {"jana.novak", ""}}},
      // A JSON-LD person beside department mailboxes.
      {"marchi-laser.it", {{"e.marchi", "amministratore delegato"}, {"acquisti", ""}, {"tecnico", ""}}},
      // Two pages; the owner's line on the home page is not the mailbox's.
      {"rossi-impianti.it", {{"info", ""}, {"amministrazione", ""}, {"mario.rossi", "titolare"}}},
      // Mailboxes whose own label names a role keep it.
      {"gallo-comunicazione.it",
       {{"stampa", "ufficio stampa"}, {"marketing", "direttore marketing"}, {"responsabile", "responsabile"}}},
      {"miller-systems.com", {{"dan.miller", "cto"}, {"support", ""}, {"press", ""}}},
      {"ferri-acciai.it", {{"giorgio.ferri", "presidente"}, {"ordini", ""}, {"fatture", ""}}},
      // Page-builder widgets: the role after the address in its element (after a line break, after
      // a dash), and flat headings where the role follows in the next paragraph, before the next
      // person's name.
      {"studio-ruggeri.it",
       {{"marco.neri", "responsabile"},
        {"paolo.ruggeri", "presidente"},
        {"amministrazione", ""},
        {"tom.baker", "direttore commerciale"},
        {"giulia.rinaldi", "ceo"}}},
      // "address (role)" lists and a role printed between a dash and the next person's name,
      // whose "titolare:" is hers.
      {"caseificio-valtrompia.it",
       {{"mario.rossi", "titolare"},
        {"info", ""},
        {"elena.bassi", "responsabile"},
        {"laura.ferri", "cfo"},
        {"luca.gatti", ""},
        {"giulia.bianchi", "titolare"}}},
      // A footer with three mailboxes on each line: the owner's "(titolare)" stays hers.
      {"hotel-belvedere-garda.it",
       {{"anna.ferraro", "titolare"},
        {"eventi", ""},
        {"reception", ""},
        {"booking", ""},
        {"stampa", "ufficio stampa"},
        {"amministrazione", ""}}},
      // A row's header or first cell labels the mailbox of its last cell; the person in a middle
      // cell does not.
      {"carpenteria-vitali.it",
       {{"stampa", "ufficio stampa"}, {"marketing", "ufficio marketing"}, {"magazzino", ""}, {"luca.vitali", "titolare"}}},
      // Pretty-printed source: a label on the source line above its link.
      {"vivai-pellizzari.it", {{"marketing", "responsabile marketing"}, {"stampa", "ufficio stampa"}, {"vendite", ""}}},
  };
  for (const SiteCase& c : cases) {
    SCOPED_TRACE(c.domain);
    const CandidateCompany company{.name = c.domain, .domain = c.domain, .url = std::string("https://") + c.domain};
    const std::vector<FetchedPage> pages = site_pages(c.domain);
    const std::vector<ExtractedContact> contacts = extract_contacts(pages, company, false);
    std::map<std::string, std::string> roles;
    for (const ExtractedContact& contact : contacts)
      roles[contact.email.substr(0, contact.email.rfind('@'))] = contact.role;
    EXPECT_EQ(roles, c.roles);
    // Everything else as the plain reading of the same pages gives it.
    EXPECT_EQ(contacts, testing::plainly_read_contacts(pages, company));
  }
}

}  // namespace
}  // namespace vokmar::core::scout
