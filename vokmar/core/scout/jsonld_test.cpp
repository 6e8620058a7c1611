#include "vokmar/core/scout/jsonld.h"

#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "vokmar/core/scout/structured_contacts.h"

namespace vokmar::core::scout {
namespace {

namespace json = boost::json;

std::string page(const std::string& block, const std::string& open = R"(<script type="application/ld+json">)") {
  return "<html><head>" + open + block + "</script></head><body>x</body></html>";
}

TEST(ScoutJsonLd, BlocksAreFoundWhateverTheTagLooksLike) {
  const std::string body = R"({"@type":"Organization","name":"Rossi"})";
  for (const char* open : {R"(<script type="application/ld+json">)", R"(<SCRIPT TYPE=application/ld+json>)",
                           R"(<script id="x" type='application/ld+json; charset=utf-8' data-y>)",
                           "<script\ntype = \" application/ld+json \">"}) {
    const std::string html = page(body, open);
    const auto blocks = _jsonld_blocks(html);
    ASSERT_EQ(blocks.size(), 1u) << open;
    EXPECT_EQ(blocks[0], body);
  }
  EXPECT_TRUE(_jsonld_blocks(R"(<script type="text/javascript">{"@type":"Person"}</script>)").empty());
  EXPECT_TRUE(_jsonld_blocks(R"(<scripts type="application/ld+json">{}</script>)").empty());
  // The first closing tag ends a block; an unclosed block gives nothing, nor does anything after it.
  const auto two = _jsonld_blocks(R"(<script type="application/ld+json">a</script ><script type="application/ld+json">b</SCRIPT>)");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1], "b");
  EXPECT_TRUE(_jsonld_blocks(R"(<script type="application/ld+json">{"a":1})").empty());
}

TEST(ScoutJsonLd, TolerantParse) {
  struct Case {
    const char* raw;
    const char* parsed;  // null: unreadable
  };
  const Case cases[] = {
      {R"( {"a":1} )", R"({"a":1})"},
      {R"(<!-- {"a":[1,2]} -->)", R"({"a":[1,2]})"},
      {R"(<![CDATA[{"a":1}]]>)", R"({"a":1})"},
      {"{\"a\":[1,2,\n],}", R"({"a":[1,2]})"},
      {"<!--{\"a\":{\"b\":1,}}-->", R"({"a":{"b":1}})"},
      {"null", nullptr},
      {"", nullptr},
      {"{broken", nullptr},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"42", "42"},
  };
  for (const Case& c : cases) {
    const auto v = _parse_jsonld_block(c.raw);
    if (!c.parsed) {
      EXPECT_FALSE(v.has_value()) << c.raw;
    } else {
      ASSERT_TRUE(v.has_value()) << c.raw;
      EXPECT_EQ(json::serialize(*v), c.parsed) << c.raw;
    }
  }
}

TEST(ScoutJsonLd, FlatteningStopsPastTwelveLevels) {
  const std::string node = R"({"@type":"Organization","name":"Deep"})";
  std::string twelve = node, thirteen = node;
  for (int i = 0; i < 12; ++i) twelve = "[" + twelve + "]";
  for (int i = 0; i < 13; ++i) thirteen = "[" + thirteen + "]";
  EXPECT_EQ(_extract_jsonld(page(twelve)).size(), 1u);
  EXPECT_TRUE(_extract_jsonld(page(thirteen)).empty());
  // @graph members come before the object that holds them; a @graph object is not followed.
  EXPECT_EQ(_extract_jsonld(page(R"({"@context":"https://schema.org","@graph":[{"@type":"WebSite"},{"@type":"Person"}]})")).size(), 2u);
  EXPECT_TRUE(_extract_jsonld(page(R"({"@context":"x","@graph":{"@type":"Person"}})")).empty());
}

TEST(ScoutJsonLd, TypeNames) {
  const auto names = [](const char* type) {
    return _node_type_names(json::parse(std::string(R"({"@type":)") + type + "}").as_object());
  };
  EXPECT_EQ(names(R"("schema:LocalBusiness")"), std::vector<std::string>{"localbusiness"});
  EXPECT_EQ(names(R"("https://schema.org/Dentist")"), std::vector<std::string>{"dentist"});
  EXPECT_EQ(names(R"(["Store", 3, "Thing"])"), (std::vector<std::string>{"store", "thing"}));
  const auto obj = [](const char* type) { return json::parse(std::string(R"({"@type":)") + type + "}").as_object(); };
  EXPECT_TRUE(_is_org_node(obj(R"("NewsMediaOrganization")")));
  EXPECT_TRUE(_is_org_node(obj(R"("AutomotiveBusiness")")));
  EXPECT_FALSE(_is_org_node(obj(R"("Bakery")")));
  EXPECT_FALSE(_is_org_node(obj(R"("ClothingStore")")));
}

TEST(ScoutJsonLd, WhatAPageDeclares) {
  const std::string graph = R"({"@context":"https://schema.org","@graph":[
    {"@type":"Organization","@id":"https://rossi.it/#organization","name":" Rossi Srl ","url":"https://www.rossi.it/",
     "sameAs":["https://facebook.com/rossi"],"logo":{"@type":"ImageObject","url":"https://cdn.rossi-media.com/l.png"},
     "email":"mailto:Info@Rossi.it","telephone":"+39 055 123456",
     "contactPoint":[{"@type":"ContactPoint","contactType":"Ufficio Stampa","email":"stampa@rossi.it","telephone":"055 999"}, "x"],
     "employee":[{"@id":"#anna"},{"@id":"#unknown"}]},
    {"@type":"Person","@id":"#anna","givenName":"Anna","familyName":"Verdi","jobTitle":"Titolare","email":["anna.verdi@rossi.it"]},
    {"@type":"WebPage","publisher":{"@id":"https://rossi.it/#organization"},
     "about":{"@type":["Person","Organization"],"name":"Both"}},
    {"@type":"Product","brand":{"@type":"Brand","name":"Other"},"manufacturer":{"@type":"Corporation","name":"Maker","email":"x@maker.de"}},
    {"@type":"LocalBusiness","email":"orphan@rossi.it","telephone":"02 1"}]})";
  const _StructuredData d = _structured_data(page(graph));
  EXPECT_EQ(d.org_names(), (std::vector<std::string>{"Rossi Srl", "Rossi Srl", "Maker"}));
  EXPECT_FALSE(d.orgs[0].third_party);
  EXPECT_TRUE(d.orgs[1].third_party);  // the same organisation again, as the page's publisher
  EXPECT_TRUE(d.orgs[2].third_party);
  EXPECT_EQ(d.orgs[0].domain_hints,
            (std::vector<std::string>{"rossi.it", "rossi.it", "facebook.com", "cdn.rossi-media.com", "rossi.it", "rossi.it"}));
  ASSERT_GE(d.org_emails.size(), 3u);
  EXPECT_EQ(d.org_emails[0], (std::pair<std::string, std::string>{"info@rossi.it", ""}));
  EXPECT_EQ(d.org_emails[1], (std::pair<std::string, std::string>{"stampa@rossi.it", "Ufficio Stampa"}));
  EXPECT_EQ(d.org_phones[0], "+39 055 123456");
  EXPECT_EQ(d.org_phones[1], "055 999");
  EXPECT_EQ(d.org_emails.back(), (std::pair<std::string, std::string>{"orphan@rossi.it", ""}));  // no name, no org
  ASSERT_GE(d.persons.size(), 3u);
  EXPECT_EQ(d.persons[0].name, "Anna Verdi");
  EXPECT_EQ(d.persons[0].emails, std::vector<std::string>{"anna.verdi@rossi.it"});
  EXPECT_EQ(d.persons[1], _StructuredPerson{});  // a bare reference nobody defines
  bool both_as_person = false;
  for (const auto& p : d.persons) both_as_person = both_as_person || p.name == "Both";
  EXPECT_TRUE(both_as_person);

  EXPECT_EQ(_structured_data("<html>no data</html>"), _EMPTY_STRUCTURED());
  EXPECT_EQ(_structured_data(page("{\"a\":1}")), _EMPTY_STRUCTURED());
}

TEST(ScoutJsonLd, ASiteBuilderGraphAndALocalBusiness) {
  // The graph site-building plugins write: the organisation by its "#organization" id, the
  // WebSite it publishes, the WebPage part of that site and about the organisation, an article's
  // author by reference to a person further on.
  const std::string graph = R"({"@context":"https://schema.org","@graph":[
    {"@type":"Organization","@id":"https://rossi.it/#organization","name":"Rossi Srl","url":"https://rossi.it/",
     "logo":{"@type":"ImageObject","@id":"https://rossi.it/#logo","url":"https://rossi.it/logo.png"}},
    {"@type":"WebSite","@id":"https://rossi.it/#website","url":"https://rossi.it/","name":"Rossi",
     "publisher":{"@id":"https://rossi.it/#organization"}},
    {"@type":"WebPage","@id":"https://rossi.it/chi-siamo/#webpage","isPartOf":{"@id":"https://rossi.it/#website"},
     "about":{"@id":"https://rossi.it/#organization"}},
    {"@type":"Article","author":{"@id":"https://rossi.it/#/schema/person/1"},"publisher":{"@id":"https://rossi.it/#organization"}},
    {"@type":"Person","@id":"https://rossi.it/#/schema/person/1","name":"Anna Verdi","jobTitle":"Titolare"}]})";
  const _StructuredData d = _structured_data(page(graph));
  std::vector<bool> third_party;
  for (const auto& org : d.orgs) third_party.push_back(org.third_party);
  // The organisation itself, as the site's publisher, as the publisher of the site the page is part
  // of, as what the page is about, as the article's publisher.
  EXPECT_EQ(d.org_names(), std::vector<std::string>(5, "Rossi Srl"));
  EXPECT_EQ(third_party, (std::vector<bool>{false, true, true, false, true}));
  EXPECT_EQ(d.orgs[0].domain_hints, (std::vector<std::string>{"rossi.it", "rossi.it", "rossi.it"}));
  ASSERT_EQ(d.persons.size(), 2u);
  EXPECT_EQ(d.persons[0].name, "Anna Verdi");
  EXPECT_EQ(d.persons[1].job_title, "Titolare");

  const std::string dentist = R"({"@context":"https://schema.org","@type":"Dentist","name":"Studio Dentistico Bianchi",
    "telephone":"+39 02 5550101","email":"Segreteria@StudioBianchi.it",
    "address":{"@type":"PostalAddress","streetAddress":"Via Roma 1","addressLocality":"Milano"},
    "contactPoint":{"@type":"ContactPoint","telephone":" +39 02 5550102 ","contactType":"customer service"}})";
  const _StructuredData b = _structured_data(page(dentist));
  EXPECT_EQ(b.org_names(), std::vector<std::string>{"Studio Dentistico Bianchi"});
  EXPECT_EQ(b.org_emails, (std::vector<std::pair<std::string, std::string>>{{"segreteria@studiobianchi.it", ""}}));
  EXPECT_EQ(b.org_phones, (std::vector<std::string>{"+39 02 5550101", "+39 02 5550102"}));
  EXPECT_EQ(b.orgs[0].domain_hints, std::vector<std::string>{"studiobianchi.it"});
  EXPECT_TRUE(b.persons.empty());
}

TEST(ScoutJsonLd, ASelfReferenceIsCollectedOncePerLevel) {
  const std::string self = R"({"@type":"Organization","@id":"https://a.it/#o","name":"A","subOrganization":{"@id":"https://a.it/#o"}})";
  const _StructuredData d = _structured_data(page(self));
  ASSERT_EQ(d.orgs.size(), 13u);
  EXPECT_FALSE(d.orgs[0].third_party);
  EXPECT_TRUE(d.orgs[12].third_party);
  // A capitalised people member is walked like any other; parentOrganization marks a third party.
  const _StructuredData e = _structured_data(page(R"({"@type":"Organization","name":"B","Employee":{"@type":"Person","name":"P"},
      "ParentOrganization":{"@type":"Organization","name":"C"},"department":{"@type":"Organization","name":"D"}})"));
  ASSERT_EQ(e.orgs.size(), 3u);
  EXPECT_TRUE(e.orgs[1].third_party);
  EXPECT_FALSE(e.orgs[2].third_party);
  ASSERT_EQ(e.persons.size(), 1u);
}

TEST(ScoutStructuredContacts, Names) {
  const std::pair<const char*, const char*> cases[] = {
      {"Elio Zambrin", "Elio Zambrin"},
      {"Elio Nereo Zambrin", "Elio Nereo Zambrin"},
      {"Ing. Elio Nereo Zambrin", "Elio Nereo Zambrin"},
      {"Dott. Elio Zambrin", "Elio Zambrin"},
      {"Elio Zambrin (CEO)", ""},
      {"Elio", ""},
      {"ELIO ZAMBRIN", ""},
      {"Elio Zambrin Via Roma 5", "Elio Zambrin"},
      {"Elio Zambrin Via Roma", ""},
      {"Via Roma", ""},
      {"Elio Zambrin, Milano", ""},
      {"Anna Maria Luisa Della Rovere", "Anna Maria Luisa Della"},
      {"<b>Elio</b> Zambrin", "Elio Zambrin"},
      {"Fabbro Mario", ""},
  };
  for (const auto& [raw, name] : cases) EXPECT_EQ(_structured_name(raw), name) << raw;
  EXPECT_EQ(_structured_role("<span>Titolare</span>"), "titolare");
  const std::string long_title = "Curatrice delle relazioni con i partner internazionali del gruppo";
  EXPECT_EQ(_structured_role(long_title), "Curatrice delle relazioni con i partner");
  EXPECT_EQ(_structured_role("Curatrice delle relazioni con i         partner"), "Curatrice delle relazioni con i partner");
  EXPECT_EQ(_structured_role(""), "");
}

TEST(ScoutStructuredContacts, RecordsFromStructuredData) {
  const CandidateCompany company{.name = "Rossi Srl", .domain = "rossi.it", .url = "https://rossi.it"};
  const FetchedPage page_read{.url = "https://rossi.it/chi-siamo", .status = 200, .html = ""};
  _StructuredData d;
  d.org_emails = {{"info@rossi.it", "Ufficio Stampa"}, {"info2@rossi.it", "customer service"}, {"mario.bianchi@rossi.it", ""}};
  d.persons = {_StructuredPerson{.name = "Dott. Elio Zambrin", .job_title = "Titolare", .emails = {"bad address", "e.zambrin@rossi.it"}, .telephone = "+39 02 123456"},
               _StructuredPerson{.name = "Elio Zambrin", .emails = {"ufficio.acquisti@rossi.it"}},
               _StructuredPerson{.name = "x", .emails = {"m.bianchi@rossi.it"}}};
  const auto out = _structured_contacts(d, company, page_read, "055 1");
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].role, "ufficio stampa");
  EXPECT_EQ(out[0].confidence, 60);
  EXPECT_EQ(out[0].phone, "055 1");
  EXPECT_EQ(out[1].role, "");
  EXPECT_EQ(out[2].email_kind, "personal");
  EXPECT_EQ(out[2].full_name, "Mario Bianchi");
  EXPECT_EQ(out[2].confidence, 60);
  EXPECT_EQ(out[3].full_name, "Elio Zambrin");
  EXPECT_EQ(out[3].email_kind, "personal");  // upgraded: a named person, a localpart of a person's form
  EXPECT_EQ(out[3].role, "titolare");
  EXPECT_EQ(out[3].confidence, 80);
  EXPECT_EQ(out[3].phone, "+3902123456");
  EXPECT_EQ(out[4].email_kind, "generic");  // a structural mailbox stays generic beside a named person
  EXPECT_EQ(out[4].full_name, "Elio Zambrin");
  EXPECT_EQ(out[4].confidence, 80);
  EXPECT_EQ(out[4].phone, "055 1");
  EXPECT_EQ(out[5].email_kind, "generic");  // personal by its form, but no name anywhere
  EXPECT_EQ(out[5].full_name, "");
  EXPECT_EQ(out[5].confidence, 50);
  EXPECT_TRUE(_structured_contacts(_StructuredData{}, company, page_read, "").empty());
}

}  // namespace
}  // namespace vokmar::core::scout
