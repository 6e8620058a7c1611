// The campaign figures on a campaign of 100,000 prospects (one sent draft each, 100,000 send
// records) and 300,000 tracking events over 60 days across the end of Rome's summer time (the
// process clock fixed in November): the dashboard, the engagement report, the drafts list with a
// search text (a company-name fragment with a space and dots that matches a few hundred rows; one
// prospect in seven has a name beyond ASCII), one page of the per-prospect table and the CSV
// export (its first byte, its first data line and the whole file). Each answer includes writing
// its JSON text. Goal: every answer under 300 ms, the export's first byte under 100 ms.
//
// Then the four answers side by side with a plain python3 back end (/usr/bin/python3, or the
// interpreter named by VOKMAR_TEST_PYTHON): the standard sqlite3 module on a copy of the same
// file with the same page cache, the figures computed with SQL and Python and written with
// json.dumps, timed in its own process. Ours are timed twice: in the process, and over HTTP
// through the application's server with the campaigns router behind the session gate (an admin
// session, a connection per request, the body read whole). Rounds alternate the order; every
// answer is compared with the peer's, as parsed JSON with its key order, and must be equal.
// Goal: each answer, over HTTP too, at least 3x the peer's rate (medians). Then the CSV export
// over HTTP beside the peer's (the same table, cells and local times in python3), byte for byte
// (a figure: the export's goal is its time). The drafts search is
// compared twice: with the peer searching in Python, and with the peer searching in SQL (LIKE over
// the joined texts, which folds only ASCII letters: the same rows for this search text).
// VOKMAR_BENCH_PROSPECTS sets the campaign's size (10000, 100000 or 1000000); each answer's time
// per prospect shows how it grows. Last, the resident memory of the process, the server's.
//
// Figures mean something only from an optimised build without sanitizers, the benchmark's own
// code optimised too (under the sanitizers the same answer costs up to twice as much on one thread
// as on another, so in-process and HTTP figures part by a hundred milliseconds either way):
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOKMAR_BUILD_TESTS=ON
//     -DVOKMAR_BUILD_BENCHMARKS=ON -DVOKMAR_SANITIZE=OFF -DVOKMAR_TEST_CODE_FLAGS=   (one command)
//   ninja -C build/rel bench_campaign_reports_bench
//   build/rel/bench_campaign_reports_bench
// The machine's other work moves every figure; the ratios side by side in one run are what count.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "bench/support/gated_server.h"
#include "bench/support/peak_memory.h"
#include "bench/support/quiet_logs.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_database.h"
#include "vokmar/campaigns/draft_lists.h"
#include "vokmar/campaigns/engagement_csv.h"
#include "vokmar/campaigns/engagement_report.h"
#include "vokmar/campaigns/engagement_table.h"
#include "vokmar/campaigns/routes.h"
#include "vokmar/campaigns/stats.h"
#include "vokmar/core/text/json_text.h"
#include "vokmar/core/clock.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/time.h"
#include "vokmar/db/engine.h"
#include "vokmar/models/all.h"

namespace {

using namespace vokmar;

// The campaign's size: VOKMAR_BENCH_PROSPECTS (10000, 100000 or 1000000; default 100000).
int prospects_count() {
  static const int n = [] {
    const char* env = std::getenv("VOKMAR_BENCH_PROSPECTS");
    const int v = env && *env ? std::atoi(env) : 100000;
    if (v != 10000 && v != 100000 && v != 1000000) {
      std::fprintf(stderr, "VOKMAR_BENCH_PROSPECTS must be 10000, 100000 or 1000000\n");
      std::exit(2);
    }
    return v;
  }();
  return n;
}
constexpr int EVENTS_PER_SEND = 3;
// The sends over 58 days whatever their count: 50 s apart at 100,000.
std::int64_t send_spacing_seconds() { return 5000000 / prospects_count(); }
constexpr int COMPANIES = 331;  // the search's company holds about 300 prospects of 100,000
constexpr const char* SEARCH = "Azienda 42 S.r.l.";
constexpr const char* SEARCH_QUERY = "Azienda%2042%20S.r.l.";
// The newest send, 16 days after the end of Rome's summer time: the report's 30 days and the 60 of
// the sends both span it.
constexpr std::int64_t NEWEST_SEND_UNIX = 1794830400;  // 2026-11-10T12:00:00Z
constexpr std::int64_t TABLE_PAGE_SIZE = 100;

struct Campaign {
  core::FixedClock clock{core::Instant(std::chrono::seconds(NEWEST_SEND_UNIX))};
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
      const core::Instant newest = core::now_utc();
      for (int i = 0; i < prospects_count(); ++i) {
        clock.advance(std::chrono::milliseconds(1));  // each row its own creation time
        const core::Instant sent = newest - std::chrono::seconds(send_spacing_seconds() * i);
        models::Prospect p;
        p.campaign_id = c.id;
        p.full_name = (i % 7 == 0 ? "Niccolò" : "Nome") + std::to_string(i) + " Cognome";
        p.email = "contatto" + std::to_string(i) + "@azienda" + std::to_string(i % COMPANIES) + ".example";
        p.company_name = "Azienda " + std::to_string(i % COMPANIES) + " S.r.l.";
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
        r.sent_at = core::utc_datetime(sent);
        s.insert(r);
        for (int k = 0; k < EVENTS_PER_SEND; ++k) {
          models::TrackingEvent e;
          e.prospect_id = p.id;
          e.tracking_id = r.tracking_id;
          e.event_type = types[(i + k) % 7];
          e.timestamp = core::utc_datetime(sent + std::chrono::hours(3 * k + 1));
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
  const campaigns::DraftFilter filter{.status = std::nullopt, .q = SEARCH};
  for (auto _ : state)
    benchmark::DoNotOptimize(core::text::json::dumps_compact_utf8(campaigns::list_campaign_drafts(c.id, filter, 1, 50)));
}
BENCHMARK(BM_DraftsListWithSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PerProspectTablePage(benchmark::State& state) {
  auto& c = campaign();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        core::text::json::dumps_compact_utf8(campaigns::tracking_prospects(c.id, std::nullopt, 1, TABLE_PAGE_SIZE).to_json()));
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

// The whole export's data lines, written on the worker pool before the first of them goes out.
void BM_ExportWholeFile(benchmark::State& state) {
  auto& c = campaign();
  const auto* zone = campaigns::local_zone();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& piece : campaigns::csv_body(c.id, zone)) bytes += piece.size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ExportWholeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- side by side with the python3 peer ----

constexpr const char* PEER = R"PY(import json, sqlite3, sys, time
from datetime import date, datetime, timedelta, timezone
from zoneinfo import ZoneInfo

con = sqlite3.connect(sys.argv[1])
con.execute("PRAGMA cache_size = -65536")
ZONE = ZoneInfo("Europe/Rome")
TODAY = date.fromisoformat(sys.argv[3])  # the day of the server's clock
SENT = "SELECT {} FROM send_record WHERE status = 'sent' AND draft_id IN (SELECT id FROM draft WHERE campaign_id = ?)"


def when(text):
    if text is None:
        return None
    d = datetime.fromisoformat(text)
    return d if d.tzinfo else d.replace(tzinfo=timezone.utc)


def pct(n, total):
    return round(n / total * 100, 1) if total else 0.0


def require(cid):
    if con.execute("SELECT 1 FROM campaign WHERE id = ?", (cid,)).fetchone() is None:
        raise LookupError("Campagna non trovata")


def kinds(cid, columns="tracking_id, event_type"):
    tids = {t for (t,) in con.execute(SENT.format("tracking_id"), (cid,))}
    sets = {k: set() for k in ("open", "click", "replied", "auto_replied", "bounced", "opt_out")}
    events = con.execute("SELECT " + columns + " FROM tracking_event WHERE tracking_id IN ("
                         + SENT.format("tracking_id") + ")", (cid,)).fetchall()
    for t, kind, *_ in events:
        if kind in sets:
            sets[kind].add(t)
    return tids, sets, events


def stats(cid):
    require(cid)
    links = con.execute("SELECT prospect_id, status FROM campaign_prospect WHERE campaign_id = ? ORDER BY rowid",
                        (cid,)).fetchall()
    by_status = {}
    for _, status in links:
        by_status[status] = by_status.get(status, 0) + 1
    by_category = {}
    if links:
        for (category,) in con.execute("SELECT category FROM prospect WHERE id IN (SELECT prospect_id FROM "
                                       "campaign_prospect WHERE campaign_id = ?) ORDER BY rowid", (cid,)):
            by_category[category] = by_category.get(category, 0) + 1
    categories = sorted(by_category.items(), key=lambda kv: -kv[1])
    drafts = con.execute("SELECT id, review_status FROM draft WHERE campaign_id = ?", (cid,)).fetchall()
    pending = sum(1 for _, s in drafts if s == "pending")
    approved = sum(1 for _, s in drafts if s == "approved")
    sent_total = con.execute(SENT.format("count(*)"), (cid,)).fetchone()[0]
    _, sets, _ = kinds(cid)
    replied = len(sets["replied"] | sets["auto_replied"])
    return {
        "prospects_total": len(links),
        "by_status": by_status,
        "by_category": [{"category": c, "count": n} for c, n in categories],
        "counts": {"prospects": len(links), "drafts_pending": pending, "drafts_approved": approved,
                   "sent": sent_total, "replied": replied, "replied_human": len(sets["replied"]),
                   "auto_replied": len(sets["auto_replied"])},
        "send_stats": {"sent_total": sent_total, "opened": len(sets["open"]), "clicked": len(sets["click"]),
                       "replied": replied, "replied_human": len(sets["replied"]),
                       "auto_replied": len(sets["auto_replied"]), "opt_out": len(sets["opt_out"]),
                       "bounced": len(sets["bounced"])},
        "pipeline_running": False,
        "send_running": False,
    }


def tracking_stats(cid):
    require(cid)
    today = TODAY
    days = {(today - timedelta(days=29 - i)): {"sent": 0, "opened": 0, "replied": 0} for i in range(30)}
    records = con.execute(SENT.format("tracking_id, prospect_id, sent_at") + " ORDER BY draft_id, tracking_id",
                          (cid,)).fetchall()
    tids, sets, events = kinds(cid, "tracking_id, event_type, timestamp")
    categories = dict(con.execute("SELECT id, category FROM prospect WHERE id IN (" + SENT.format("prospect_id")
                                  + ")", (cid,)))
    replied_set = sets["replied"] | sets["auto_replied"]
    groups = {}
    for tid, pid, sent_at in records:
        g = groups.setdefault(categories.get(pid, "\u2014"), {"sent": 0, "opened": 0, "replied": 0})
        g["sent"] += 1
        g["opened"] += tid in sets["open"]
        g["replied"] += tid in replied_set
        if sent_at is not None:
            day = days.get(when(sent_at).astimezone(ZONE).date())
            if day is not None:
                day["sent"] += 1
    for tid, kind, stamp in events:
        if kind not in ("open", "replied", "auto_replied"):
            continue
        day = days.get(when(stamp).astimezone(ZONE).date())
        if day is None or tid not in tids:
            continue
        day["opened" if kind == "open" else "replied"] += 1
    total = len(records)
    replied = len(replied_set)
    return {
        "sent_total": total,
        "opened": len(sets["open"]), "opened_pct": pct(len(sets["open"]), total),
        "clicked": len(sets["click"]), "clicked_pct": pct(len(sets["click"]), total),
        "replied": replied, "replied_pct": pct(replied, total),
        "replied_human": len(sets["replied"]), "auto_replied": len(sets["auto_replied"]),
        "bounced": len(sets["bounced"]), "opted_out": len(sets["opt_out"]),
        "by_category": [{"category": c, "sent": g["sent"], "opened": g["opened"], "replied": g["replied"],
                         "replied_pct": pct(g["replied"], g["sent"])}
                        for c, g in sorted(groups.items(), key=lambda kv: -kv[1]["sent"])],
        "by_day": [{"date": d.isoformat(), **v} for d, v in days.items()],
    }


def drafts(cid, q, page, page_size):
    require(cid)
    page, page_size = max(1, page), max(1, min(page_size, 500))
    rows = con.execute("SELECT id, prospect_id, review_status, created_at, subject FROM draft WHERE campaign_id = ? "
                       "ORDER BY rowid", (cid,)).fetchall()
    prospects = {r[0]: r for r in con.execute(
        "SELECT id, full_name, company_name, email, category FROM prospect WHERE id IN (SELECT prospect_id FROM draft "
        "WHERE campaign_id = ?)", (cid,))}
    needle = q.lower()
    kept = []
    for r in rows:
        p = prospects.get(r[1])
        if p is None:
            continue
        if needle and needle not in " ".join((p[2], p[1], p[3], r[4])).lower():
            continue
        kept.append(r)
    return page_of(kept, prospects, page, page_size)


def drafts_sql(cid, q, page, page_size):
    """The same answer with the search as SQL LIKE over the joined texts, as a back end would write it."""
    require(cid)
    page, page_size = max(1, page), max(1, min(page_size, 500))
    pattern = "%" + q.lower().replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_") + "%"
    kept = con.execute("SELECT d.id, d.prospect_id, d.review_status, d.created_at, d.subject FROM draft AS d "
                       "JOIN prospect AS p ON p.id = d.prospect_id WHERE d.campaign_id = ? AND "
                       "(p.company_name || ' ' || p.full_name || ' ' || p.email || ' ' || d.subject) "
                       "LIKE ? ESCAPE '\\' ORDER BY d.rowid", (cid, pattern)).fetchall()
    pids = sorted({r[1] for r in kept})
    prospects = {}
    for start in range(0, len(pids), 500):
        chunk = pids[start:start + 500]
        for r in con.execute("SELECT id, full_name, company_name, email, category FROM prospect WHERE id IN ("
                             + ",".join("?" * len(chunk)) + ")", chunk):
            prospects[r[0]] = r
    return page_of(kept, prospects, page, page_size)


def page_of(kept, prospects, page, page_size):
    kept.sort(key=lambda r: when(r[3]), reverse=True)
    kept.sort(key=lambda r: r[2] != "pending")
    shown = kept[(page - 1) * page_size:page * page_size]
    ids = [r[0] for r in shown]
    marks = ",".join("?" * len(ids))
    full = {r[0]: r for r in con.execute("SELECT id, subject, body, review_status, iteration, created_at, "
                                         "reliability_score, offer_relevance_score FROM draft WHERE id IN ("
                                         + marks + ")", ids)}
    pids = sorted({r[1] for r in shown})
    interest = {}
    for pid, score in con.execute("SELECT prospect_id, interest_score FROM research WHERE prospect_id IN ("
                                  + ",".join("?" * len(pids)) + ") ORDER BY generated_at", pids):
        interest[pid] = score
    items = []
    for r in shown:
        d, p = full[r[0]], prospects[r[1]]
        body = d[2] or ""
        items.append({"id": r[0], "prospect_id": r[1], "prospect_full_name": p[1], "prospect_company": p[2],
                      "prospect_email": p[3], "prospect_category": p[4], "subject": d[1], "body_preview": body[:160],
                      "word_count": len(body.split()), "status": d[3], "iteration": d[4],
                      "created_at": when(d[5]).isoformat(), "reliability_score": d[6],
                      "interest_score": interest.get(r[1]), "offer_relevance_score": d[7]})
    return {"items": items, "total": len(kept), "page": page, "page_size": page_size}


def table(cid, page, page_size):
    require(cid)
    joined = (" FROM send_record AS r JOIN prospect AS p ON p.id = r.prospect_id WHERE r.status = 'sent' AND "
              "r.draft_id IN (SELECT id FROM draft WHERE campaign_id = ?)")
    total = con.execute("SELECT count(*)" + joined, (cid,)).fetchone()[0]
    start = max(0, (page - 1) * page_size)
    rows = con.execute("SELECT r.tracking_id, r.sent_at, p.id, p.full_name, p.email, p.company_name, p.category, "
                       "p.status" + joined + " ORDER BY r.sent_at DESC, r.draft_id, r.tracking_id, r.rowid "
                       "LIMIT ? OFFSET ?", (cid, max(0, page_size), start)).fetchall()
    tids = [r[0] for r in rows]
    flags = {}
    for tid, kind in con.execute("SELECT tracking_id, event_type FROM tracking_event WHERE tracking_id IN ("
                                 + ",".join("?" * len(tids)) + ")", tids):
        flags.setdefault(tid, set()).add(kind)
    items = []
    for tid, sent_at, pid, name, email, company, category, status in rows:
        f = flags.get(tid, set())
        items.append({"prospect_id": pid, "full_name": name, "email": email, "company": company,
                      "category": category, "sent_at": when(sent_at).isoformat() if sent_at else None,
                      "opened": "open" in f, "clicked": "click" in f, "replied": "replied" in f,
                      "opted_out": "opt_out" in f, "status": status})
    return {"items": items, "total": total, "page": page, "page_size": page_size}


def export(cid):
    """The CSV export as a python3 back end writes it: the table's rows, newest sends first."""
    require(cid)
    joined = (" FROM send_record AS r JOIN prospect AS p ON p.id = r.prospect_id WHERE r.status = 'sent' AND "
              "r.draft_id IN (SELECT id FROM draft WHERE campaign_id = ?)")
    rows = con.execute("SELECT r.tracking_id, r.sent_at, p.full_name, p.email, p.company_name, p.category, p.status"
                       + joined + " ORDER BY r.sent_at DESC, r.draft_id, r.tracking_id, r.rowid LIMIT 100000",
                       (cid,)).fetchall()
    _, sets, _ = kinds(cid)

    def cell(value, free):
        value = value or ""
        text = value.replace("\r\n", " ").replace("\r", " ").replace("\n", " ").replace(";", " ")
        if free:
            text = text.replace(",", " ")
        lead = value.lstrip("\"' \n")
        guard = "'" if lead[:1] in ("=", "+", "-", "@", "\t", "\r") and lead else ""
        return '"' + guard + text.replace('"', '""') + '"'

    def flag(tid, kind):
        return "S\u00ec" if tid in sets[kind] else "No"

    out = ["\ufeffAzienda,Nome,Email,Categoria,Inviata,Aperta,Click,Risposta,Opt-out,Stato\n"]
    for tid, sent_at, name, email, company, category, status in rows:
        stamp = when(sent_at).astimezone(ZONE).strftime("%d/%m/%Y %H:%M") if sent_at else ""
        out.append(",".join((cell(company, True), cell(name, True), cell(email, False), cell(category, True), stamp,
                             flag(tid, "open"), flag(tid, "click"), flag(tid, "replied"), flag(tid, "opt_out"),
                             cell(status, False))) + "\n")
    return "".join(out)


ANSWERS = {
    "stats": lambda cid: stats(cid),
    "report": lambda cid: tracking_stats(cid),
    "drafts": lambda cid: drafts(cid, sys.argv[2], 1, 50),
    "drafts_sql": lambda cid: drafts_sql(cid, sys.argv[2], 1, 50),
    "table": lambda cid: table(cid, 1, 100),
}
TEXTS = {"export": export}

for line in sys.stdin:
    name, cid = line.split()
    start = time.perf_counter()
    text = TEXTS[name](cid) if name in TEXTS else json.dumps(ANSWERS[name](cid))
    took = time.perf_counter() - start
    sys.stdout.write("%.9f %d\n%s" % (took, len(text.encode()), text))
    sys.stdout.flush()
)PY";

// The peer as a child process: one answer per line written to its standard input; it answers
// "<seconds> <bytes>\n" and the JSON text.
class Peer {
 public:
  Peer(const std::filesystem::path& script, const std::filesystem::path& database, const std::string& today) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const char* env = std::getenv("VOKMAR_TEST_PYTHON");
    std::vector<std::string> argv{env && *env ? env : "/usr/bin/python3", script.string(), database.string(), SEARCH,
                                  today};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Peer() {
    std::fclose(to_);
    std::fclose(from_);
    ::waitpid(pid_, nullptr, 0);
  }
  // The peer's own time for the answer (seconds) and its text.
  std::pair<double, std::string> ask(const std::string& answer, const std::string& campaign_id) {
    std::fprintf(to_, "%s %s\n", answer.c_str(), campaign_id.c_str());
    std::fflush(to_);
    double seconds = 0;
    std::size_t bytes = 0;
    if (std::fscanf(from_, "%lf %zu", &seconds, &bytes) != 2 || std::fgetc(from_) != '\n')
      throw std::runtime_error("the python3 peer gave no answer to " + answer);
    std::string text(bytes, '\0');
    if (std::fread(text.data(), 1, bytes, from_) != bytes) throw std::runtime_error("the python3 peer broke off");
    return {seconds, std::move(text)};
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// The text as parsed JSON written again: equal texts mean equal values and equal key orders.
std::string canonical(const std::string& text) { return boost::json::serialize(boost::json::parse(text)); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The campaigns router on the application's server in this process, behind the session gate, with
// an admin session warm in the verifier's cache.
struct Served {
  testing::FakeAccountService service;
  http::Application app;
  std::unique_ptr<testing::RunningServer> server;

  explicit Served(const std::filesystem::path& dir) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(core::now_utc().time_since_epoch()).count();
    bench_support::sign_in(service, dir / "session_tokens.json", testing::test_claims(now + 3600, now));
    app.mount(campaigns::router(), "/api/campaigns", "campaigns");
    server = bench_support::serve_gated(app);
  }

  // One GET on a connection of its own, the body read whole.
  std::string get(const std::string& target) const {
    auto answer = testing::http_get(server->port(), target);
    if (answer.status != 200)
      throw std::runtime_error(target + " answered " + std::to_string(answer.status) + ": " + answer.body);
    return std::move(answer.body);
  }
};

struct Timings {
  std::vector<double> seconds;
  bool equal = true;
};

// The day of the process clock in Rome, as the report counts its days.
std::string local_today() {
  const auto day = core::local_date(core::utc_datetime(core::now_utc()), core::resolve_timezone("Europe/Rome"));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

int side_by_side(int rounds) {
  auto& c = campaign();
  const std::filesystem::path copy = c.db.dir() / "peer.db";
  const std::filesystem::path script = c.db.dir() / "peer.py";
  std::filesystem::copy_file(c.db.file(), copy, std::filesystem::copy_options::overwrite_existing);
  std::ofstream(script) << PEER;
  Peer peer(script, copy, local_today());
  const Served served(c.db.dir());

  using Answer = std::function<std::string()>;
  const campaigns::DraftFilter filter{.status = std::nullopt, .q = SEARCH};
  const std::string base = "/api/campaigns/" + c.id;
  struct Case {
    std::string name, label, target;
    Answer in_process;
  };
  const std::vector<Case> cases{
      {"stats", "campaign figures (/stats)", base + "/stats",
       [&] { return core::text::json::dumps_compact_utf8(campaigns::campaign_stats(c.id)); }},
      {"report", "engagement report (/tracking/stats)", base + "/tracking/stats",
       [&] { return core::text::json::dumps_compact_utf8(campaigns::tracking_stats(c.id)); }},
      {"drafts", "drafts list with a search text", base + "/drafts?q=" + SEARCH_QUERY + "&page=1&page_size=50",
       [&] { return core::text::json::dumps_compact_utf8(campaigns::list_campaign_drafts(c.id, filter, 1, 50)); }},
      {"drafts_sql", "the same, the peer searching in SQL", base + "/drafts?q=" + SEARCH_QUERY + "&page=1&page_size=50",
       [&] { return core::text::json::dumps_compact_utf8(campaigns::list_campaign_drafts(c.id, filter, 1, 50)); }},
      {"table", "per-prospect table, one page of 100",
       base + "/tracking/prospects?page=1&page_size=" + std::to_string(TABLE_PAGE_SIZE), [&] {
         return core::text::json::dumps_compact_utf8(
             campaigns::tracking_prospects(c.id, std::nullopt, 1, TABLE_PAGE_SIZE).to_json());
       }}};

  std::printf("\nside by side with python3 (one warm-up, then %d rounds, the order turning; medians by wall clock)\n",
              rounds);
  std::printf("%-38s %12s %12s %12s %8s %8s %6s %6s %s\n", "answer", "in process", "over HTTP", "python3", "ratio",
              "HTTP", "goal", "equal", "HTTP us per prospect (growth: flat when linear)");
  bool all_equal = true, all_met = true;
  for (const auto& one : cases) {
    Timings ours, http, theirs;
    std::string peer_text;
    const auto timed = [](Timings& into, const std::function<std::string()>& run) {
      const auto start = std::chrono::steady_clock::now();
      std::string text = run();
      into.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      return text;
    };
    for (int r = -1; r < rounds; ++r) {
      // The three in turn, the first one changing from round to round, so that none always finds
      // the caches another left.
      std::string texts[2];
      std::pair<double, std::string> peer_answer;
      for (int k = 0; k < 3; ++k) switch ((k + r + 3) % 3) {
          case 0: texts[0] = timed(ours, one.in_process); break;
          case 1: texts[1] = timed(http, [&] { return served.get(one.target); }); break;
          default: peer_answer = peer.ask(one.name, c.id);
        }
      if (r < 0) {  // the warm-up is not counted
        ours.seconds.clear();
        http.seconds.clear();
        continue;
      }
      theirs.seconds.push_back(peer_answer.first);
      const std::string expected = canonical(peer_answer.second);
      for (int k = 0; k < 2; ++k) {
        Timings& side = k == 0 ? ours : http;
        if (canonical(texts[k]) == expected) continue;
        if (side.equal)
          std::printf("%s (%s) differs:\n  ours   %.600s\n  python %.600s\n", one.name.c_str(),
                      k == 0 ? "in process" : "over HTTP", texts[k].c_str(), peer_answer.second.c_str());
        side.equal = false;
      }
    }
    const double m = median(ours.seconds), h = median(http.seconds), p = median(theirs.seconds);
    const bool equal = ours.equal && http.equal;
    std::printf("%-38s %9.2f ms %9.2f ms %9.2f ms %7.2fx %7.2fx %5.1fx %6s %.3f\n", one.label.c_str(), m * 1e3,
                h * 1e3, p * 1e3, p / m, p / h, 3.0, equal ? "yes" : "NO", h * 1e6 / prospects_count());
    const auto range = [](const Timings& t) {
      const auto [lo, hi] = std::minmax_element(t.seconds.begin(), t.seconds.end());
      char text[48];
      std::snprintf(text, sizeof text, "%.1f-%.1f", *lo * 1e3, *hi * 1e3);
      return std::string(text);
    };
    std::printf("%-38s %12s %12s %12s\n", "  range (ms)", range(ours).c_str(), range(http).c_str(),
                range(theirs).c_str());
    all_equal = all_equal && equal;
    all_met = all_met && p / m >= 3.0 && p / h >= 3.0;
  }
  // The export: the whole file over HTTP beside the peer's, byte for byte.
  {
    Timings http, theirs;
    const std::string target = base + "/tracking/export";
    for (int r = -1; r < rounds; ++r) {
      std::string ours_text;
      std::pair<double, std::string> peer_answer;
      for (int k = 0; k < 2; ++k) {
        if ((k + r + 2) % 2 == 0) {
          const auto start = std::chrono::steady_clock::now();
          ours_text = served.get(target);
          http.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        } else {
          peer_answer = peer.ask("export", c.id);
        }
      }
      if (r < 0) {
        http.seconds.clear();
        continue;
      }
      theirs.seconds.push_back(peer_answer.first);
      if (ours_text != peer_answer.second) {
        if (http.equal)
          std::printf("export differs: ours %zu bytes, python %zu bytes\n", ours_text.size(), peer_answer.second.size());
        http.equal = false;
      }
    }
    const double h = median(http.seconds), p = median(theirs.seconds);
    std::printf("%-38s %12s %9.2f ms %9.2f ms %8s %7.2fx %6s %6s %.3f\n", "CSV export, whole file", "-", h * 1e3,
                p * 1e3, "-", p / h, "-", http.equal ? "yes" : "NO", h * 1e6 / prospects_count());
    all_equal = all_equal && http.equal;
  }
  std::printf("answers equal: %s; goal met: %s\n", all_equal ? "yes" : "NO", all_met ? "yes" : "no");
  // The server is this process: its resident memory after the reports, the file pages it maps
  // (the kernel's to reclaim) apart from its own.
  std::printf("resident memory after the reports at %d prospects: %.1f MB (own %.1f MB, mapped file %.1f MB)\n",
              prospects_count(), bench_support::status_bytes("VmRSS") / 1e6, bench_support::status_bytes("RssAnon") / 1e6,
              bench_support::status_bytes("RssFile") / 1e6);
  return all_equal ? 0 : 1;
}

}  // namespace

// The benchmarks as filtered, then the side-by-side rounds (VOKMAR_PEER_ROUNDS, default 11; 0 leaves
// them out).
int main(int argc, char** argv) {
  struct Quiet : core::log::Sink {
    void write(std::string_view, core::log::Event) override {}
  };
  core::log::set_sink(std::make_shared<Quiet>());
  bench_support::quiet_logs();  // the server's request lines too
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* env = std::getenv("VOKMAR_PEER_ROUNDS");
  const int rounds = env && *env ? std::atoi(env) : 11;
  return rounds > 0 ? side_by_side(rounds) : 0;
}
