#pragma once
// A folder of made-up company sites for tests/support/scout_sites.py, one folder per host
// "ditta<i>.test": a robots file, a home page linking to the contacts and about pages, and those
// pages. Site i is of kind i % 3: 0 names a person (with the firm's mailbox) on its contacts
// page, 1 shows only the firm's mailboxes, 2 shows no address at all. `filler` paragraphs of
// ordinary text make each page larger.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vokmar/core/research/search.h"

namespace vokmar::testing {

inline std::string farm_host(int i) { return "ditta" + std::to_string(i) + ".test"; }
inline std::string farm_url(int i) { return "http://" + farm_host(i); }

// The site addresses ("http://host/") of sites 1..n.
inline std::vector<std::string> farm_urls(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(farm_url(i) + "/");
  return out;
}

enum class FarmKind { person, mailboxes, silent };
inline FarmKind farm_kind(int i) { return static_cast<FarmKind>(i % 3); }

// The search results naming sites from..to, inclusive.
inline std::vector<core::research::SearchResult> farm_results(int from, int to) {
  std::vector<core::research::SearchResult> out;
  for (int i = from; i <= to; ++i) out.push_back({"Ditta Rossi " + std::to_string(i) + " | Home", "", farm_url(i) + "/"});
  return out;
}

inline void write_company_sites(const std::filesystem::path& root, int n, int filler = 20) {
  std::string text;
  for (int k = 0; k < filler; ++k)
    text += "<p>Impianti elettrici e manutenzione per aziende e privati, preventivi gratuiti.</p>\n";
  auto page = [&](const std::string& title, const std::string& body) {
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>" + body + text +
           "</body></html>\n";
  };
  auto write = [](const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  };
  for (int i = 1; i <= n; ++i) {
    const std::string host = farm_host(i);
    const std::filesystem::path dir = root / host;
    const std::string name = "Ditta Rossi " + std::to_string(i);
    write(dir / "robots.txt", "User-agent: *\nDisallow: /privato\n");
    write(dir / "index.html", page(name, "<nav><a href=\"/contatti\">Contatti</a> <a href=\"/chi-siamo\">Chi siamo</a>"
                                         " <a href=\"/privato/area\">Area riservata</a></nav>"));
    std::string contacts;
    std::string about;
    switch (farm_kind(i)) {
      case FarmKind::person:
        contacts = "<p>Mario Rossi \u2014 Titolare \u2014 <a href=\"mailto:mario.rossi@" + host +
                   "\">scrivi</a></p><p><a href=\"mailto:info@" + host + "\">info@" + host + "</a></p>";
        about = "<p>Anna Verdi <a href=\"mailto:anna.verdi@" + host + "\">scrivi</a></p>";
        break;
      case FarmKind::mailboxes:
        contacts = "<p><a href=\"mailto:info@" + host + "\">info@" + host + "</a></p>";
        about = "<p>Amministrazione: <a href=\"mailto:amministrazione@" + host + "\">scrivi</a></p>";
        break;
      case FarmKind::silent:
        break;
    }
    write(dir / "contatti.html", page("Contatti", contacts));
    write(dir / "chi-siamo.html", page("Chi siamo", about));
  }
}

}  // namespace vokmar::testing
