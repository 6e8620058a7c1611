#include "vokmar/review/regeneration.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "vokmar/briefs/service.h"
#include "vokmar/core/llm/purpose.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/runtime/worker_pool.h"
#include "vokmar/llm/get_llm.h"
#include "vokmar/pipeline/generation.h"
#include "vokmar/research/research_prospect.h"
#include "vokmar/review/audit.h"
#include "vokmar/review/service.h"
#include "vokmar/review/steps.h"

namespace vokmar::review {

namespace asio = boost::asio;
namespace log = core::log;
using runtime::run_blocking;
using models::Draft;

namespace {

// The (prospect, campaign) pairs being regenerated in this process.
class InFlight {
 public:
  using Key = std::pair<std::string, std::string>;

  // The pair's turn, held while it lives; RegenerationInProgress when the pair is taken.
  class Slot {
   public:
    Slot(InFlight& owner, Key key) : owner_(owner), key_(std::move(key)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { owner_.release(key_); }

   private:
    InFlight& owner_;
    Key key_;
  };

  void take(Key key, std::optional<Slot>& slot) {
    {
      std::lock_guard lock(mu_);
      if (!keys_.insert(key).second) throw RegenerationInProgress(REGENERATION_IN_PROGRESS_MESSAGE);
    }
    slot.emplace(*this, std::move(key));
  }

  bool contains(const Key& key) {
    std::lock_guard lock(mu_);
    return keys_.contains(key);
  }

 private:
  void release(const Key& key) {
    std::lock_guard lock(mu_);
    keys_.erase(key);
  }

  std::mutex mu_;
  std::set<Key> keys_;
};

InFlight& in_flight() {
  static InFlight registry;
  return registry;
}

// What the first unit of work hands on to the generation.
struct Prepared {
  Draft old;
  models::Prospect prospect;
  models::Research research;
  models::Campaign campaign;
  int iteration = 0;
  std::optional<std::string> cloned_from;  // the twin prospect whose research was copied
  std::set<std::string> approved;          // the pair's approved drafts once the turn was taken
};

models::Research copy_for(const models::Research& found, const std::string& prospect_id, const std::string& key) {
  models::Research copy;
  copy.prospect_id = prospect_id;
  copy.company_summary = found.company_summary.get();
  copy.inferred_role = found.inferred_role;
  copy.company_website = found.company_website;
  copy.linkedin_url = found.linkedin_url;
  copy.relevant_signals = found.relevant_signals;
  copy.sources = found.sources;
  copy.cache_key = key;
  return copy;
}

// Steps up to the commit before the model call. The pair's turn is taken last, so that every
// refusal of the draft itself comes first; a refusal rolls the unit back, research copy included.
Prepared prepare(db::Session& s, const std::string& draft_id, std::optional<InFlight::Slot>& slot) {
  Prepared p;
  p.old = load_draft(s, draft_id);
  refuse_if_sent(p.old);

  auto prospect = s.get<models::Prospect>(p.old.prospect_id.get());
  if (!prospect) throw ReviewError("Prospect " + p.old.prospect_id.get() + " not found");
  p.prospect = std::move(*prospect);

  auto latest = s.first<models::Research>("WHERE prospect_id = ? ORDER BY generated_at DESC", p.prospect.id);
  if (latest) {
    p.research = std::move(*latest);
  } else {
    const std::string key = research::prospect_cache_key(p.prospect);
    auto twin = s.first<models::Research>("WHERE cache_key = ?", key);
    if (!twin) throw ReviewError("Research non trovata per prospect " + p.prospect.id);
    models::Research copy = copy_for(*twin, p.prospect.id, key);
    s.insert(copy);
    p.research = *s.get<models::Research>(copy.id);
    p.cloned_from = twin->prospect_id.get();
  }

  const std::string campaign_id = p.old.campaign_id && !p.old.campaign_id->empty() ? *p.old.campaign_id
                                                                                    : p.prospect.campaign_id.get();
  auto campaign = s.get<models::Campaign>(campaign_id);
  if (!campaign) throw ReviewError("Campaign " + campaign_id + " not found");
  p.campaign = std::move(*campaign);

  refuse_if_prospect_reached(s, p.prospect.id, p.campaign.id);
  in_flight().take({p.prospect.id, p.campaign.id}, slot);
  // Read after the turn is taken: a draft approved later than this was approved by a decision
  // that slipped in before the turn, and stays approved.
  for (const Draft& d : s.select<Draft>("WHERE prospect_id = ? AND campaign_id = ? AND review_status = ?",
                                        p.prospect.id, p.campaign.id, std::string(STATUS_APPROVED)))
    p.approved.insert(d.id);
  p.iteration = static_cast<int>(p.old.iteration) + 1;
  return p;
}

bool has_offer(const models::Campaign& campaign) {
  if (!core::text::strip(campaign.description.value_or("")).empty()) return true;
  return !briefs::active_briefs(campaign.id).empty();
}

}  // namespace

void refuse_if_regenerating(db::Session& s, const Draft& draft) {
  std::optional<std::string> campaign_id = draft.campaign_id;
  if (!campaign_id || campaign_id->empty()) {
    auto prospect = s.get<models::Prospect>(draft.prospect_id.get());
    if (!prospect) return;  // nothing could regenerate it
    campaign_id = prospect->campaign_id.get();
  }
  if (in_flight().contains({draft.prospect_id.get(), *campaign_id}))
    throw RegenerationInProgress(REGENERATION_IN_PROGRESS_MESSAGE);
}

asio::awaitable<Draft> regenerate_draft_with(std::string draft_id, std::string actor_user_id, std::string feedback,
                                             std::shared_ptr<core::llm::LLMClient> llm) {
  // Declared before the work so that it is released on every way out, cancellation included.
  std::optional<InFlight::Slot> slot;
  Prepared p = co_await run_blocking([&] {
    return db::session_scope([&](db::Session& s) { return prepare(s, draft_id, slot); });
  });
  if (p.cloned_from)
    log::info("review.regenerate.research_cloned",
              {{"prospect_id", p.prospect.id}, {"source_prospect_id", *p.cloned_from}});

  const bool offer = co_await run_blocking([&] { return has_offer(p.campaign); });
  if (!offer) throw ReviewError(NO_OFFER_MESSAGE);

  pipeline::DraftRequest request{.iteration = p.iteration,
                                 .user_feedback = feedback,
                                 .purpose = std::string(core::llm::PURPOSE_REGENERATION),
                                 .unit_key = p.old.id + ":" + std::to_string(p.iteration)};
  Draft created = co_await pipeline::generate_draft(p.prospect, p.research, p.campaign, *llm, request);

  const std::vector<std::string> rejected = co_await run_blocking([&] {
    return db::session_scope([&](db::Session& s) {
      auto ids = auto_reject_other_drafts(s, p.prospect.id, p.campaign.id, created.id, actor_user_id,
                                          REASON_REGENERATED, &p.approved);
      // An approval that is still standing keeps the prospect "approved".
      const bool approval_kept =
          s.count<Draft>("WHERE prospect_id = ? AND campaign_id = ? AND review_status = ?", p.prospect.id,
                         p.campaign.id, std::string(STATUS_APPROVED)) > 0;
      if (!approval_kept) request_participation_status(s, p.campaign.id, p.prospect.id, "drafted");
      boost::json::array listed;
      for (const auto& id : ids) listed.emplace_back(id);
      audit(s, actor_user_id, "regenerate", "draft", p.old.id,
            boost::json::object{{"feedback", feedback}, {"new_draft_id", created.id}, {"auto_rejected_drafts", listed}});
      return ids;
    });
  });

  log::info("review.regenerate", {{"old_draft_id", p.old.id},
                                  {"new_draft_id", created.id},
                                  {"iteration", static_cast<std::int64_t>(p.iteration)},
                                  {"actor", actor_user_id},
                                  {"auto_rejected", static_cast<std::int64_t>(rejected.size())}});
  co_return created;
}

asio::awaitable<Draft> regenerate_draft(std::string draft_id, std::string actor_user_id, std::string feedback) {
  std::shared_ptr<core::llm::LLMClient> llm = llm::get_llm();
  Draft created = co_await regenerate_draft_with(std::move(draft_id), std::move(actor_user_id), std::move(feedback),
                                                 std::move(llm));
  co_return created;
}

}  // namespace vokmar::review
