#include "vokmar/account/session_verifier.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "vokmar/account/cloud_backend.h"
#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/config/paths.h"
#include "vokmar/security/private_file.h"

namespace vokmar::account {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Token files are a few kilobytes; anything much larger is not ours.
constexpr std::uintmax_t kMaxTokenFileBytes = 1 << 20;

std::string token_file_text(const TokenPair& pair) {
  json::object o;
  o["access_token"] = pair.access_token;
  o["refresh_token"] = pair.refresh_token;
  if (pair.organization_name) o["organization_name"] = *pair.organization_name;
  else o["organization_name"] = nullptr;
  return json::serialize(o);
}

}  // namespace

std::optional<TokenPair> read_token_pair(const fs::path& path) {
  try {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size == 0 || size > kMaxTokenFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    boost::system::error_code jec;
    json::value v = json::parse(text.str(), jec);
    if (jec || !v.is_object()) return std::nullopt;
    const json::object& o = v.get_object();
    auto access = o.find("access_token");
    auto refresh = o.find("refresh_token");
    auto org = o.find("organization_name");
    if (access == o.end() || !access->value().is_string() || refresh == o.end() || !refresh->value().is_string() ||
        org == o.end() || !(org->value().is_string() || org->value().is_null()))
      return std::nullopt;
    TokenPair pair;
    pair.access_token = std::string(access->value().get_string());
    pair.refresh_token = std::string(refresh->value().get_string());
    if (org->value().is_string()) pair.organization_name = std::string(org->value().get_string());
    return pair;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SessionVerifier::SessionVerifier(VerifierOptions options) : options_(std::move(options)) {}

fs::path SessionVerifier::token_path() const {
  return options_.token_path ? options_.token_path() : paths::session_token_path();
}

std::string SessionVerifier::base_url() const {
  std::string url = options_.base_url ? options_.base_url() : get_settings().cloud_base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::uint64_t SessionVerifier::current_epoch() {
  std::lock_guard g(state_mu_);
  return epoch_;
}

std::optional<SessionInfo> SessionVerifier::fresh_cached_identity() {
  const core::Instant t = core::now_utc();
  std::lock_guard g(state_mu_);
  if (cached_ && t - cached_->at < IDENTITY_CACHE_TTL && t >= cached_->at) return cached_->info;
  return std::nullopt;
}

std::optional<SessionInfo> SessionVerifier::try_fresh_identity() {
  const core::Instant t = core::now_utc();
  std::unique_lock g(state_mu_, std::try_to_lock);
  if (g.owns_lock() && cached_ && t - cached_->at < IDENTITY_CACHE_TTL && t >= cached_->at) return cached_->info;
  return std::nullopt;
}

void SessionVerifier::store_token_pair(const TokenPair& pair) {
  const fs::path path = token_path();
  std::lock_guard g(state_mu_);
  fs::create_directories(path.parent_path());
  security::write_private_file_atomically(path, token_file_text(pair));
  ++epoch_;
  cached_.reset();
}

void SessionVerifier::clear_token() {
  const fs::path path = token_path();
  std::lock_guard g(state_mu_);
  fs::remove(path);  // false when missing; other failures throw
  ++epoch_;
  cached_.reset();
}

void SessionVerifier::fetch_key_set() {
  const std::string url = base_url() + "/.well-known/jwks.json";
  if (!net::is_secure_destination(url)) {
    core::log::warning("account.insecure_service_url", {{"what", "key set"}});
    throw CloudBackendError(INSECURE_BASE_URL_MESSAGE);
  }
  std::shared_ptr<net::HttpTransport> client = options_.jwks_client;
  if (!client)
    client = std::make_shared<net::CurlTransport>(
        net::options_with_timeout(static_cast<double>(get_settings().http_timeout_seconds)));
  net::HttpRequest req;
  req.url = url;
  net::HttpResponse resp;
  try {
    resp = client->send(req);
  } catch (const net::HttpTransportError& e) {
    std::throw_with_nested(CloudBackendError(std::string("network error on /.well-known/jwks.json: ") + e.what()));
  }
  if (resp.status == 429) throw RateLimitedError("rate limited", detail::parse_retry_after(resp));
  if (resp.status != 200) throw CloudBackendError("HTTP " + std::to_string(resp.status) + " from key set");
  boost::system::error_code ec;
  json::value v = json::parse(resp.body, ec);
  if (ec || !v.is_object()) throw CloudBackendError("key set is not a JSON object");
  keys_ = key_set_from_jwks(v.get_object());
  keys_fetched_at_ = core::now_utc();
}

const Es256PublicKey& SessionVerifier::key_for(const std::string& kid) {
  // Called with keys_mu_ held.
  const std::chrono::seconds ttl =
      options_.jwks_ttl ? options_.jwks_ttl() : std::chrono::seconds(get_settings().jwks_cache_ttl_seconds);
  const core::Instant t = core::now_utc();
  bool fetched = false;
  if (!keys_ || t - keys_fetched_at_ >= ttl || t < keys_fetched_at_) {
    try {
      fetch_key_set();
      fetched = true;
    } catch (const SessionError& e) {
      // A passing outage: keep verifying with the set already known, if any.
      if (!keys_) throw;
      core::log::warning("account.key_set_stale", {{"error", std::string(e.what())}});
    }
  }
  if (auto it = keys_->find(kid); it != keys_->end()) return it->second;
  if (!fetched) {
    fetch_key_set();  // the service may have rotated its keys: look once more
    if (auto it = keys_->find(kid); it != keys_->end()) return it->second;
  }
  throw InvalidSessionTokenError("invalid session token: unknown key id");
}

TokenIdentity SessionVerifier::verify_access_token(const std::string& token) {
  CompactJws jws = parse_compact_jws(token);
  {
    std::lock_guard g(keys_mu_);
    verify_signature(jws, key_for(jws.kid));
  }
  return identity_from_claims(jws.claims, core::now_utc());
}

SessionInfo SessionVerifier::verify(bool force_refresh) {
  if (!force_refresh)
    if (auto cached = fresh_cached_identity()) return *cached;

  std::unique_lock refresh_lock(refresh_mu_);
  // Another caller may have verified or rotated while this one waited.
  if (!force_refresh)
    if (auto cached = fresh_cached_identity()) return *cached;

  const fs::path path = token_path();
  // A login or logout during a rotation supersedes it: start over from what they stored.
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t epoch = current_epoch();
    std::optional<TokenPair> pair = read_token_pair(path);
    if (!pair) throw NoSessionError(NO_SESSION_MESSAGE);
    TokenIdentity current = verify_access_token(pair->access_token);
    if (!current.expired) {
      std::lock_guard g(state_mu_);
      if (epoch == epoch_) cached_ = Cached{current.info, core::now_utc()};
      return current.info;
    }

    TokenPair rotated;
    std::exception_ptr transient;
    std::optional<std::string> refusal;
    try {
      std::unique_ptr<ZarnBackend> backend = options_.backend ? options_.backend() : get_backend();
      rotated = backend->refresh(pair->refresh_token);
    } catch (const UnexpectedClientError& e) {
      refusal = e.what();  // an active refusal, not an outage
    } catch (const CloudBackendError&) {
      transient = std::current_exception();
    } catch (const RateLimitedError&) {
      transient = std::current_exception();
    } catch (const SessionError& e) {
      refusal = e.what();
    } catch (const std::exception& e) {
      // A success answer that lacks what a pair needs: the service misbehaves, a passing fault.
      try {
        std::throw_with_nested(CloudBackendError(std::string("unexpected refresh answer: ") + e.what()));
      } catch (...) {
        transient = std::current_exception();
      }
    }

    if (transient) {
      const core::Instant t = core::now_utc();
      if (t <= current.info.valid_until.instant() + REFRESH_GRACE) {
        core::log::warning("account.refresh_grace", {{"error", core::log::ExceptionRef{transient}}});
        return current.info;
      }
      std::rethrow_exception(transient);
    }

    if (refusal) {
      {
        std::lock_guard g(state_mu_);
        if (epoch == epoch_) {
          std::error_code ec;
          fs::remove(path, ec);
          ++epoch_;
          cached_.reset();
          core::log::warning("account.session_ended", {{"reason", "refresh_refused"}});
          throw SessionExpiredError(SESSION_EXPIRED_MESSAGE);
        }
      }
      if (attempt >= 3) throw SessionExpiredError(SESSION_EXPIRED_MESSAGE);
      continue;
    }

    {
      std::lock_guard g(state_mu_);
      if (epoch == epoch_) {
        TokenPair stored = rotated;
        if (!stored.organization_name) stored.organization_name = pair->organization_name;
        try {
          security::write_private_file_atomically(path, token_file_text(stored));
        } catch (const std::exception& e) {
          std::throw_with_nested(CloudBackendError(std::string("cannot store the rotated session: ") + e.what()));
        }
        ++epoch_;
        cached_.reset();
      } else if (attempt < 3) {
        continue;
      } else {
        throw SessionExpiredError(SESSION_EXPIRED_MESSAGE);
      }
    }
    const std::uint64_t stored_epoch = current_epoch();
    TokenIdentity fresh = verify_access_token(rotated.access_token);
    std::lock_guard g(state_mu_);
    if (!fresh.expired && stored_epoch == epoch_) cached_ = Cached{fresh.info, core::now_utc()};
    return fresh.info;
  }
}

namespace {
std::mutex g_verifier_mu;
std::unique_ptr<SessionVerifier> g_verifier;
std::atomic<SessionVerifier*> g_verifier_ptr{nullptr};  // read without the lock once made
}  // namespace

SessionVerifier& get_verifier() {
  if (SessionVerifier* v = g_verifier_ptr.load(std::memory_order_acquire)) return *v;
  std::lock_guard g(g_verifier_mu);
  if (!g_verifier) {
    g_verifier = std::make_unique<SessionVerifier>();
    g_verifier_ptr.store(g_verifier.get(), std::memory_order_release);
  }
  return *g_verifier;
}

void reset_verifier_for_testing(std::optional<VerifierOptions> options) {
  std::lock_guard g(g_verifier_mu);
  g_verifier_ptr.store(nullptr, std::memory_order_release);
  g_verifier = options ? std::make_unique<SessionVerifier>(std::move(*options)) : nullptr;
  g_verifier_ptr.store(g_verifier.get(), std::memory_order_release);
}

std::optional<TokenPair> read_token_pair() { return read_token_pair(get_verifier().token_path()); }

std::string fresh_access_token() {
  get_verifier().verify(/*force_refresh=*/true);
  const std::optional<TokenPair> pair = read_token_pair();
  if (!pair) throw NoSessionError(NO_SESSION_MESSAGE);
  return pair->access_token;
}

}  // namespace vokmar::account
