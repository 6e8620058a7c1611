// The campaign figures on a campaign of 100,000 prospects (one sent draft each, 100,000 send
// records) and 300,000 tracking events: the dashboard, the drafts list with a search text, one
// page of the per-prospect table and the CSV export (its first byte, its first data line and the
// whole file). Each answer includes writing its JSON text. Goal: every answer under 300 ms, the
// export's first byte under 100 ms.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tests/support/temp_database.h"
#include "vokmar/campaigns/draft_lists.h"
#include "vokmar/campaigns/engagement_csv.h"
#include "vokmar/campaigns/engagement_report.h"
#include "vokmar/campaigns/engagement_table.h"
#include "vokmar/campaigns/stats.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace {

using namespace vokmar;

constexpr int PROSPECTS = 100000;
constexpr int EVENTS_PER_SEND = 3;

struct Campaign {
  testing::TempDatabase db;
  std::string id;

  Campaign() {
    db::session_scope([&](db::Session& s) {
      models::Campaign c;
      c.name = "Fiera";
      c.event_reference = "Fiera 2030";
      c.signature_block = "Mario Rossi";
      c.opt_out_text = "STOP";
      c.sender_account_id = "box";
      c.created_by_user_id = "op-1";
      s.insert(c);
      id = c.id;
      const char* categories[] = {"Hotel", "Ristorante", "Bar", "Agriturismo", "Enoteca"};
      const char* types[] = {"open", "open", "click", "replied", "auto_replied", "bounced", "opt_out"};
      const std::string body =
          "Gentile dottoressa, ho visto il vostro stand alla fiera e vorrei proporle un incontro per "
          "presentarle la nostra offerta di prodotti per l'ospitalità. Siamo un'azienda familiare con "
          "quarant'anni di esperienza nel settore e lavoriamo con oltre duecento strutture in Italia. "
          "Sarebbe disponibile per una breve telefonata la prossima settimana? Cordiali saluti.";
      for (int i = 0; i < PROSPECTS; ++i) {
        models::Prospect p;
        p.campaign_id = c.id;
        p.full_name = "Nome" + std::to_string(i) + " Cognome";
        p.email = "contatto" + std::to_string(i) + "@azienda" + std::to_string(i % 997) + ".example";
        p.company_name = "Azienda " + std::to_string(i % 997) + " S.r.l.";
        p.category = categories[i % 5];
        s.insert(p);
        models::CampaignProspect link;
        link.campaign_id = c.id;
        link.prospect_id = p.id;
        link.status = "sent";
        s.insert(link);
        models::Draft d;
        d.campaign_id = c.id;
        d.prospect_id = p.id;
        d.subject = "Incontro dopo la fiera";
        d.body = body;
        d.review_status = i % 10 == 0 ? "pending" : "sent";
        s.insert(d);
        models::SendRecord r;
        r.prospect_id = p.id;
        r.draft_id = d.id;
        r.sender_account_id = "box";
        s.insert(r);
        for (int k = 0; k < EVENTS_PER_SEND; ++k) {
          models::TrackingEvent e;
          e.prospect_id = p.id;
          e.tracking_id = r.tracking_id;
          e.event_type = types[(i + k) % 7];
          s.insert(e);
        }
      }
    });
  }
};

Campaign& campaign() {
  static Campaign c;
  return c;
}

void BM_Dashboard(benchmark::State& state) {
  auto& c = campaign();
  for (auto _ : state) benchmark::DoNotOptimize(core::text::json::dumps_compact_utf8(campaigns::campaign_stats(c.id)));
}
BENCHMARK(BM_Dashboard)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngagementReport(benchmark::State& state) {
  auto& c = campaign();
  for (auto _ : state) benchmark::DoNotOptimize(core::text::json::dumps_compact_utf8(campaigns::tracking_stats(c.id)));
}
BENCHMARK(BM_EngagementReport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DraftsListWithSearch(benchmark::State& state) {
  auto& c = campaign();
  const campaigns::DraftFilter filter{.status = std::nullopt, .q = "azienda 42 s.r.l."};
  for (auto _ : state)
    benchmark::DoNotOptimize(core::text::json::dumps_compact_utf8(campaigns::list_campaign_drafts(c.id, filter, 1, 50)));
}
BENCHMARK(BM_DraftsListWithSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PerProspectTablePage(benchmark::State& state) {
  auto& c = campaign();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        core::text::json::dumps_compact_utf8(campaigns::tracking_prospects(c.id, std::nullopt, 1, 100).to_json()));
}
BENCHMARK(BM_PerProspectTablePage)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the export does before its first byte: the campaign looked up, then the byte-order mark
// and the header line go out.
void BM_ExportFirstByte(benchmark::State& state) {
  auto& c = campaign();
  for (auto _ : state) {
    campaigns::require_export_campaign(c.id);
    benchmark::DoNotOptimize(campaigns::local_zone());
  }
}
BENCHMARK(BM_ExportFirstByte)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the export does before its first data line: the whole table read, then the first line.
void BM_ExportFirstLine(benchmark::State& state) {
  auto& c = campaign();
  const auto* zone = campaigns::local_zone();
  for (auto _ : state) {
    auto rows = campaigns::csv_rows(c.id);
    benchmark::DoNotOptimize(campaigns::csv_line(rows.front(), zone));
  }
}
BENCHMARK(BM_ExportFirstLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportWholeFile(benchmark::State& state) {
  auto& c = campaign();
  const auto* zone = campaigns::local_zone();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& row : campaigns::csv_rows(c.id)) bytes += campaigns::csv_line(row, zone).size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ExportWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
