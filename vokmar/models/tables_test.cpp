// Each table: its defaults, its schema, its round trip through the database and its JSON form.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <boost/json/parse.hpp>

#include <SQLiteCpp/Statement.h>

#include "tests/support/temp_database.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace vokmar::models {
namespace {

using namespace std::chrono;
using testing::TempDatabase;

template <typename C>
struct IsRequired : std::false_type {};
template <typename C>
struct IsRequired<Required<C>> : std::true_type {};
template <typename C>
struct IsOptional : std::false_type {};
template <typename C>
struct IsOptional<std::optional<C>> : std::true_type {};

DateTime fixed_instant() {
  auto t = *core::parse_stored_instant("2026-02-03 04:05:06.000789");
  return core::ensure_utc(t);
}

template <typename C>
C sample_value(std::string_view column) {
  if constexpr (std::is_same_v<C, std::string>)
    return "v-" + std::string(column);
  else if constexpr (std::is_same_v<C, std::int64_t>)
    return 7;
  else if constexpr (std::is_same_v<C, double>)
    return 0.25;
  else if constexpr (std::is_same_v<C, bool>)
    return true;
  else if constexpr (std::is_same_v<C, DateTime>)
    return fixed_instant();
}

// A record with its required columns given; with `full`, every optional column holds a value too.
template <typename T>
T sample(bool full) {
  T r{};
  boost::mp11::mp_for_each<Members<T>>([&](auto D) {
    using Col = std::remove_cvref_t<decltype(r.*D.pointer)>;
    if constexpr (IsRequired<Col>::value) {
      r.*D.pointer = sample_value<std::remove_cvref_t<decltype((r.*D.pointer).get())>>(D.name);
    } else if constexpr (IsOptional<Col>::value) {
      if (full) r.*D.pointer = sample_value<typename Col::value_type>(D.name);
    }
  });
  return r;
}

template <typename T>
class EveryTable : public ::testing::Test {};
using TableTypes =
    ::testing::Types<User, StyleSample, SenderAccount, Campaign, Brief, Prospect, CampaignProspect, Research,
                     Draft, DraftAttachment, CampaignAttachment, SendRecord, SendRun, TrackingEvent, AuditLog,
                     PrivacyTag, PromptRule, SignatureImage, ResearchChatUsage, CompanyProfile, SenderProfile,
                     ScoutRun, ScoutDomainCache, ScoutContact>;
class TableNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::string(T::table_name);
  }
};
TYPED_TEST_SUITE(EveryTable, TableTypes, TableNames);

template <typename T>
std::string key_of(const T& r) {
  using Key = boost::mp11::mp_front<Members<T>>;
  const auto& k = r.*Key::pointer;
  if constexpr (IsRequired<std::remove_cvref_t<decltype(k)>>::value)
    return k.get();
  else
    return k;
}

TYPED_TEST(EveryTable, RoundTripKeepsEveryColumnAndPublishesInstantsWithOffset) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "every column set" : "required columns only");
    TempDatabase tmp;
    TypeParam written = sample<TypeParam>(full);
    if (full) {
      using Key = boost::mp11::mp_front<Members<TypeParam>>;
      written.*Key::pointer = std::string("second-row");
    }
    db::session_scope([&](db::Session& s) { s.insert(written); });
    auto read = db::read_scope([&](db::Session& s) { return s.get<TypeParam>(key_of(written)); });
    ASSERT_TRUE(read.has_value());
    auto a = to_json(written), b = to_json(*read);
    EXPECT_EQ(a, b);
    // Members follow the column order; instants carry "+00:00".
    auto names = column_names<TypeParam>();
    ASSERT_EQ(b.size(), names.size());
    std::size_t i = 0;
    for (auto& kv : b) EXPECT_EQ(kv.key(), names[i++]);
    boost::mp11::mp_for_each<Members<TypeParam>>([&](auto D) {
      using Col = std::remove_cvref_t<decltype((*read).*D.pointer)>;
      constexpr bool instant = ColumnType<Col>::kind == SqlKind::instant;
      if constexpr (instant) {
        const auto& v = b.at(D.name);
        if (!v.is_null()) {
          std::string text(v.as_string());
          EXPECT_EQ(text.substr(text.size() - 6), "+00:00") << D.name;
        }
      }
    });
  }
}

TYPED_TEST(EveryTable, SchemaFollowsTheDescription) {
  TempDatabase tmp;
  SQLite::Database db(tmp.file());
  SQLite::Statement st(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
  st.bind(1, std::string(TypeParam::table_name));
  std::vector<std::string> names;
  while (st.executeStep()) {
    std::string name = st.getColumn(0).getString();
    SCOPED_TRACE(name);
    names.push_back(name);
    EXPECT_TRUE(st.getColumn(3).isNull()) << "no SQL default";
    EXPECT_EQ(st.getColumn(4).getInt() == 1, name == primary_key<TypeParam>());
    bool notnull = st.getColumn(2).getInt() == 1;
    std::string type = st.getColumn(1).getString();
    boost::mp11::mp_for_each<Members<TypeParam>>([&](auto D) {
      if (name != D.name) return;
      using Col = std::remove_cvref_t<decltype(std::declval<TypeParam&>().*D.pointer)>;
      EXPECT_EQ(notnull, !ColumnType<Col>::optional || is_legacy_nullable<TypeParam>(name));
      EXPECT_EQ(type, sql_type(ColumnType<Col>::kind));
    });
  }
  auto expected = column_names<TypeParam>();
  EXPECT_EQ(names, std::vector<std::string>(expected.begin(), expected.end()));
}

TYPED_TEST(EveryTable, EachRequiredColumnIsRefusedWhenMissing) {
  TempDatabase tmp;
  boost::mp11::mp_for_each<Members<TypeParam>>([&](auto D) {
    using Col = std::remove_cvref_t<decltype(std::declval<TypeParam&>().*D.pointer)>;
    if constexpr (IsRequired<Col>::value) {
      SCOPED_TRACE(D.name);
      TypeParam r = sample<TypeParam>(false);
      (r.*D.pointer).reset();
      try {
        db::session_scope([&](db::Session& s) { s.insert(r); });
        ADD_FAILURE() << "insert without " << D.name << " succeeded";
      } catch (const db::IntegrityError& e) {
        EXPECT_NE(std::string(e.what()).find("NOT NULL"), std::string::npos) << e.what();
      }
    }
  });
  EXPECT_EQ(db::read_scope([](db::Session& s) { return s.count<TypeParam>(); }), 0);
}

// Indexes of a freshly created database, by name, with their uniqueness.
TEST(Schema, IndexesAreTheDeclaredOnes) {
  TempDatabase tmp;
  SQLite::Database db(tmp.file());
  SQLite::Statement st(
      db,
      "SELECT m.name, il.\"unique\" FROM sqlite_master m JOIN pragma_index_list(m.tbl_name) il "
      "ON il.name = m.name WHERE m.type = 'index' AND m.name LIKE 'ix\\_%' ESCAPE '\\'");
  std::map<std::string, bool> found;
  while (st.executeStep()) found[st.getColumn(0).getString()] = st.getColumn(1).getInt() == 1;
  std::map<std::string, bool> expected = {{"ix_user_email", true},
                                          {"ix_user_zarn_account_id", false},
                                          {"ix_user_default_sender_account_id", false},
                                          {"ix_style_sample_user_id", false},
                                          {"ix_sender_account_owner_user_id", false},
                                          {"ix_sender_account_mailbox_email", true},
                                          {"ix_campaign_sender_account_id", false},
                                          {"ix_campaign_created_by_user_id", false},
                                          {"ix_brief_campaign_id", false},
                                          {"ix_brief_uploaded_by_user_id", false},
                                          {"ix_brief_is_active", false},
                                          {"ix_prospect_campaign_id", false},
                                          {"ix_prospect_email", false},
                                          {"ix_prospect_status", false},
                                          {"ix_campaign_prospect_campaign_id", false},
                                          {"ix_campaign_prospect_prospect_id", false},
                                          {"ix_campaign_prospect_status", false},
                                          {"ix_research_prospect_id", false},
                                          {"ix_research_cache_key", false},
                                          {"ix_research_interest_score", false},
                                          {"ix_draft_prospect_id", false},
                                          {"ix_draft_campaign_id", false},
                                          {"ix_draft_review_status", false},
                                          {"ix_draft_reliability_score", false},
                                          {"ix_draft_offer_relevance_score", false},
                                          {"ix_draft_attachment_draft_id", false},
                                          {"ix_campaign_attachment_campaign_id", false},
                                          {"ix_send_record_prospect_id", false},
                                          {"ix_send_record_tracking_id", false},
                                          {"ix_send_run_campaign_id", false},
                                          {"ix_send_run_status", false},
                                          {"ix_tracking_event_prospect_id", false},
                                          {"ix_tracking_event_tracking_id", false},
                                          {"ix_privacy_tag_term", false},
                                          {"ix_prompt_rule_user_id", false},
                                          {"ix_prompt_rule_campaign_id", false},
                                          {"ix_signature_image_user_id", false},
                                          {"ix_research_chat_usage_prospect_id", false},
                                          {"ix_research_chat_usage_day", false},
                                          {"ix_scout_run_user_id", false},
                                          {"ix_scout_contact_run_id", false},
                                          {"ix_scout_contact_email", false},
                                          {"ix_prospect_id_category", false},
                                          {"ix_campaign_prospect_campaign_id_prospect_id_status", false},
                                          {"ix_draft_campaign_id_id_review_status", false},
                                          {"ix_draft_campaign_id_review_status_created_at_prospect_id_id_subject", false},
                                          {"ix_send_record_draft_id_status_tracking_id_prospect_id_sent_at", false},
                                          {"ix_send_record_sender_account_id_status_sent_at", false},
                                          {"ix_send_record_message_id_tracking_id", false},
                                          {"ix_tracking_event_tracking_id_event_type_timestamp", false},
                                          {"ix_prospect_lower_email", false}};
  EXPECT_EQ(found, expected);
  EXPECT_EQ(db::existing_tables(db).size(), 24u);
}

TEST(Schema, UniqueColumnsRefuseASecondRow) {
  TempDatabase tmp;
  User a{.full_name = "A", .email = "a@example.it"};
  User b{.full_name = "B", .email = "a@example.it"};
  db::session_scope([&](db::Session& s) { s.insert(a); });
  EXPECT_THROW(db::session_scope([&](db::Session& s) { s.insert(b); }), db::IntegrityError);
  // Non-unique columns accept duplicates.
  db::session_scope([&](db::Session& s) {
    s.insert(Prospect{.campaign_id = "c", .full_name = "x", .email = "p@example.it", .category = "k"});
    s.insert(Prospect{.campaign_id = "c", .full_name = "y", .email = "p@example.it", .category = "k"});
    s.insert(ResearchChatUsage{.prospect_id = "p", .day = "2026-01-01"});
    s.insert(ResearchChatUsage{.prospect_id = "p", .day = "2026-01-01"});
  });
  EXPECT_THROW(db::session_scope([&](db::Session& s) {
                 s.insert(CompanyProfile{});
                 s.insert(CompanyProfile{});
               }),
               db::IntegrityError);
}

TEST(Defaults, UserMailboxAndSample) {
  auto before = core::now_utc();
  User u{.full_name = "Anna", .email = "anna@example.it"};
  EXPECT_EQ(u.id.size(), 36u);
  EXPECT_EQ(u.role, "member");
  EXPECT_FALSE(u.zarn_account_id || u.default_sender_account_id || u.default_signature);
  EXPECT_EQ(u.signature_html, "");
  EXPECT_EQ(u.signature_text, "");
  EXPECT_EQ(u.writing_style_summary, "");
  EXPECT_GE(u.created_at.instant(), before);
  EXPECT_EQ(StyleSample{}.subject, "");
  SenderAccount m{.owner_user_id = "u", .mailbox_email = "m@example.it", .display_name = "M"};
  EXPECT_EQ(m.provider, "smtp");
  EXPECT_EQ(m.smtp_use_tls, true);
  EXPECT_EQ(m.smtp_use_ssl, false);
  EXPECT_FALSE(m.daily_cap_override || m.smtp_host || m.smtp_port || m.smtp_username ||
               m.smtp_password_encrypted || m.imap_host || m.imap_port || m.gmail_access_token_encrypted ||
               m.gmail_refresh_token_encrypted || m.gmail_token_expires_at || m.smtp_password_key_id ||
               m.gmail_access_token_key_id || m.gmail_refresh_token_key_id || m.last_test_at ||
               m.last_test_success || m.last_test_error);
  EXPECT_FALSE(m.ready_to_send());
  m.smtp_password_encrypted = "cipher";
  EXPECT_TRUE(m.ready_to_send());
  m.provider = "gmail";
  EXPECT_FALSE(m.ready_to_send());
  m.gmail_refresh_token_encrypted = "cipher";
  EXPECT_TRUE(m.ready_to_send());
  EXPECT_EQ(PROVIDERS.size(), 2u);
  EXPECT_EQ(PROVIDERS[0], "smtp");
  EXPECT_EQ(PROVIDERS[1], "gmail");
}

TEST(Defaults, CampaignsBriefsProspectsParticipations) {
  Campaign c{.name = "n",
             .event_reference = "e",
             .signature_block = "s",
             .opt_out_text = "o",
             .sender_account_id = "a",
             .created_by_user_id = "u"};
  EXPECT_EQ(c.description, "");
  EXPECT_EQ(c.signature_html, "");
  EXPECT_EQ(c.default_email_language, "");
  EXPECT_EQ(c.formality, "");
  EXPECT_EQ(c.style_guide_version, "v1");
  EXPECT_FALSE(c.scheduled_send_at);
  Brief b{};
  EXPECT_EQ(b.uploaded_by_user_id, "");
  EXPECT_EQ(b.char_count, 0);
  EXPECT_TRUE(b.is_active);
  EXPECT_EQ(b.sort_order, 0);
  Prospect p{};
  EXPECT_EQ(p.company_name, "");
  EXPECT_FALSE(p.role_from_excel);
  EXPECT_EQ(p.raw_row, "{}");
  EXPECT_EQ(p.status, "new");
  EXPECT_EQ(p.detected_language_confidence, 0.0);
  EXPECT_EQ(p.source_url, "");
  EXPECT_TRUE(p.created_at.aware() && p.updated_at.aware());
  EXPECT_EQ(CampaignProspect{}.status, "new");
  ASSERT_EQ(PROSPECT_STATUSES.size(), 11u);
  EXPECT_EQ(PROSPECT_STATUSES.front(), "new");
  EXPECT_EQ(PROSPECT_STATUSES[6], "queued_to_send");
  EXPECT_EQ(PROSPECT_STATUSES.back(), "opted_out");
}

TEST(Defaults, ResearchDraftsSendingScoutAndProfiles) {
  Research r{.prospect_id = "p", .company_summary = "s"};
  for (auto* col : {&r.relevant_signals, &r.sources}) EXPECT_EQ(*col, "[]");
  for (auto* col : {&r.reliability_flags, &r.inferred_facts, &r.candidates}) EXPECT_EQ(*col, "[]");
  EXPECT_EQ(r.selected_candidate, 0);
  EXPECT_FALSE(r.reliability_score || r.interest_score);
  EXPECT_EQ(r.signals_list(), boost::json::array());
  EXPECT_TRUE(r.facts_list().empty() && r.candidates_list().empty());
  Draft d{};
  EXPECT_EQ(d.iteration, 1);
  EXPECT_EQ(d.review_status, "pending");
  EXPECT_FALSE(d.reviewed_at || d.reliability_score || d.offer_relevance_score);
  EXPECT_TRUE(to_json(d).at("reviewed_at").is_null());
  SendRecord sr{};
  EXPECT_EQ(sr.status, "sent");
  EXPECT_NE(sr.tracking_id, sr.id);
  EXPECT_EQ(sr.tracking_id.size(), 36u);
  EXPECT_TRUE(sr.sent_at.has_value());
  SendRun run{};
  EXPECT_EQ(run.status, "running");
  EXPECT_EQ(run.origin, "manual");
  EXPECT_EQ(run.stats_json, "{}");
  EXPECT_TRUE(to_json(run).at("finished_at").is_null());
  EXPECT_EQ(TrackingEvent{}.event_metadata, "{}");
  EXPECT_FALSE(AuditLog{}.diff);
  PromptRule rule{};
  EXPECT_TRUE(rule.is_global() && rule.is_enabled && !rule.is_default);
  rule.campaign_id = "";
  EXPECT_TRUE(rule.is_global());
  EXPECT_EQ(CompanyProfile{}.id, "default");
  EXPECT_FALSE(SenderProfile{}.id.has_value());
  ScoutRun sc{};
  EXPECT_EQ(sc.status, "running");
  EXPECT_FALSE(sc.dry_run || sc.user_id || sc.error || sc.finished_at || sc.expires_at);
  EXPECT_EQ(ScoutDomainCache{}.page_urls, "[]");
  ScoutContact contact{};
  EXPECT_EQ(contact.email_kind, "generic");
  EXPECT_EQ(contact.confidence, 50);
  EXPECT_EQ(contact.status, "included");
  EXPECT_FALSE(contact.found_at.has_value());
}

TEST(Instants, StoredFormIsUtcWithSixDigitsAndAnOffsetSurvivesUntilStored) {
  TempDatabase tmp;
  Campaign c{.name = "n",
             .event_reference = "e",
             .signature_block = "s",
             .opt_out_text = "o",
             .sender_account_id = "a",
             .created_by_user_id = "u"};
  DateTime rome = *core::parse_stored_instant("2026-06-01 10:00:00");
  rome.offset = minutes{120};
  c.scheduled_send_at = rome;
  c.created_at = core::ensure_utc(*core::parse_stored_instant("2026-01-01 00:00:00"));
  EXPECT_EQ(to_json(c).at("scheduled_send_at").as_string(), "2026-06-01T10:00:00+02:00");
  db::session_scope([&](db::Session& s) { s.insert(c); });
  auto stored = db::read_scope([&](db::Session& s) {
    return s.column<std::string>("SELECT scheduled_send_at || '|' || created_at FROM campaign");
  });
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], "2026-06-01 08:00:00.000000|2026-01-01 00:00:00.000000");
  auto back = db::read_scope([&](db::Session& s) { return s.one<Campaign>(); });
  EXPECT_FALSE(back.scheduled_send_at->aware());
  EXPECT_EQ(to_json(back).at("scheduled_send_at").as_string(), "2026-06-01T08:00:00+00:00");
  EXPECT_EQ(to_json(back).at("created_at").as_string(), "2026-01-01T00:00:00+00:00");
}

// Rows of databases upgraded in place hold NULL in columns that new tables declare NOT NULL.
TEST(LegacyRows, NullsInUpgradedColumnsReadAsNone) {
  TempDatabase tmp(false);
  {
    SQLite::Database db(tmp.file(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE research (id VARCHAR NOT NULL PRIMARY KEY, prospect_id VARCHAR NOT NULL, "
        "company_summary VARCHAR NOT NULL, company_website VARCHAR, inferred_role VARCHAR, linkedin_url "
        "VARCHAR, "
        "relevant_signals VARCHAR NOT NULL, sources VARCHAR NOT NULL, raw_search_results VARCHAR NOT NULL, "
        "generated_at DATETIME NOT NULL, model VARCHAR NOT NULL, cache_key VARCHAR NOT NULL)");
    for (const char* col : {"reliability_score INTEGER", "interest_score INTEGER", "reliability_flags TEXT",
                            "inferred_facts TEXT", "candidates TEXT", "selected_candidate INTEGER"})
      db.exec(std::string("ALTER TABLE research ADD COLUMN ") + col);
    db.exec(
        "INSERT INTO research (id, prospect_id, company_summary, relevant_signals, sources, "
        "raw_search_results, "
        "generated_at, model, cache_key) VALUES ('r1', 'p1', 's', '[\"a\"]', '[]', '', "
        "'2025-01-02 03:04:05.000000', '', '')");
  }
  auto r = db::read_scope([](db::Session& s) { return s.get<Research>("r1"); });
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->reliability_flags || r->inferred_facts || r->candidates || r->selected_candidate);
  EXPECT_EQ(r->flags_list(), boost::json::array());
  EXPECT_TRUE(r->facts_list().empty());
  EXPECT_TRUE(r->candidates_list().empty());
  EXPECT_TRUE(to_json(*r).at("selected_candidate").is_null());
  EXPECT_EQ(to_json(*r).at("generated_at").as_string(), "2025-01-02T03:04:05+00:00");
}

// A stored value is read when it fits the member's type (NULL only into an optional; numbers and
// blobs as text; instants in the stored or ISO form) and refused with ColumnValueError otherwise.
struct StoredValueCase {
  const char* name;
  const char* column;
  const char* literal;  // SQL literal stored in that column
  const char* read;     // what the member then holds, or "error"
};

std::string member_text(const Prospect& p, std::string_view column) {
  if (column == "full_name") return *p.full_name;
  if (column == "company_name") return p.company_name;
  if (column == "role_from_excel") return p.role_from_excel ? "'" + *p.role_from_excel + "'" : "none";
  if (column == "detected_language_confidence") return std::to_string(p.detected_language_confidence);
  return core::isoformat(p.created_at);
}

TEST(StoredValues, EachReadsWhatFitsAndRefusesTheRest) {
  const StoredValueCase cases[] = {
      {"required_text", "full_name", "'Anna'", "Anna"},
      {"required_null", "full_name", "NULL", "error"},
      {"integer_as_text", "full_name", "123", "123"},
      {"empty_blob_as_text", "full_name", "X''", ""},
      {"plain_text_null", "company_name", "NULL", "error"},
      {"optional_null", "role_from_excel", "NULL", "none"},
      {"optional_empty", "role_from_excel", "''", "''"},
      {"real", "detected_language_confidence", "0.25", "0.250000"},
      {"real_null", "detected_language_confidence", "NULL", "error"},
      {"instant_stored_form", "created_at", "'2025-01-02 03:04:05.000007'", "2025-01-02T03:04:05.000007+00:00"},
      {"instant_iso_form", "created_at", "'2025-01-02T03:04:05'", "2025-01-02T03:04:05+00:00"},
      {"instant_with_offset", "created_at", "'2025-01-02T05:04:05+02:00'", "2025-01-02T03:04:05+00:00"},
      {"instant_with_z", "created_at", "'2025-01-02T03:04:05.5Z'", "2025-01-02T03:04:05.500000+00:00"},
      {"instant_with_bad_offset", "created_at", "'2025-01-02T03:04:05+2:000'", "error"},
      {"instant_unreadable", "created_at", "'yesterday'", "error"},
      {"instant_null", "created_at", "NULL", "error"},
  };
  for (const auto& c : cases) {
    TempDatabase tmp(false);
    {
      SQLite::Database db(tmp.file(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      std::string columns;
      for (auto n : column_names<Prospect>()) columns += (columns.empty() ? "" : ", ") + std::string(n);
      db.exec("CREATE TABLE prospect (" + columns + ")");
      db.exec(
          "INSERT INTO prospect VALUES ('p1', 'c1', 'Anna', 'a@example.com', 'Acme', NULL, 'cat', '{}', 'new', "
          "'2025-01-02 03:04:05.000000', '2025-01-02 03:04:05.000000', '', '', 0.0, '')");
      db.exec(std::string("UPDATE prospect SET ") + c.column + " = " + c.literal);
    }
    try {
      auto p = db::read_scope([](db::Session& s) { return s.select<Prospect>(); });
      ASSERT_EQ(p.size(), 1u) << c.name;
      EXPECT_EQ(member_text(p[0], c.column), c.read) << c.name;
    } catch (const ColumnValueError&) {
      EXPECT_STREQ("error", c.read) << c.name;
    }
  }
}

struct AccessorCase {
  const char* name;
  std::optional<std::string> text;
  const char* signals;  // decoded result as JSON text, or "error"
  const char* flags;
  std::size_t facts;  // number of objects
};

TEST(ResearchAccessors, EachHasItsOwnTolerance) {
  const AccessorCase cases[] = {
      {"empty list", "[]", "[]", "[]", 0},
      {"not json", "{not json", "error", "[]", 0},
      {"empty text", "", "error", "[]", 0},
      {"object", "{}", "{}", "{}", 0},
      {"mixed array", "[{\"field\":\"tech_stack\"},3,\"x\",{\"a\":1}]",
       "[{\"field\":\"tech_stack\"},3,\"x\",{\"a\":1}]", "[{\"field\":\"tech_stack\"},3,\"x\",{\"a\":1}]", 2},
      {"flag and number", "[\"no_linkedin\",5]", "[\"no_linkedin\",5]", "[\"no_linkedin\",5]", 0},
      {"number", "5", "5", "5", 0},
      {"null", "null", "null", "null", 0},
      {"string", "\"abc\"", "\"abc\"", "\"abc\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Research r;
    r.relevant_signals = *c.text;
    r.sources = *c.text;
    r.reliability_flags = c.text;
    r.inferred_facts = c.text;
    r.candidates = c.text;
    if (std::string(c.signals) == "error") {
      EXPECT_THROW(r.signals_list(), JsonDecodeError);
      EXPECT_THROW(r.sources_list(), JsonDecodeError);
    } else {
      EXPECT_EQ(r.signals_list(), boost::json::parse(c.signals));
      EXPECT_EQ(r.sources_list(), boost::json::parse(c.signals));
    }
    EXPECT_EQ(r.flags_list(), boost::json::parse(c.flags));
    EXPECT_EQ(r.facts_list().size(), c.facts);
    EXPECT_EQ(r.candidates_list().size(), c.facts);
  }
  Research r;
  r.inferred_facts = "[{\"field\":\"work_city\",\"value\":\"Milano\"},7]";
  auto facts = r.facts_list();
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].at("value").as_string(), "Milano");
  r.reliability_flags.reset();
  EXPECT_EQ(r.flags_list(), boost::json::array());
}

}  // namespace
}  // namespace vokmar::models
