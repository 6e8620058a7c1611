#pragma once
// The session verifier: the one holder of the session token file and of the cached session
// identity, shared by every thread of the process.
//
// verify() answers from the cached identity while it is fresh (one hour) with no disk or network
// work. Otherwise it reads the stored pair, checks the access token's ES256 signature against the
// account service's key set (fetched from <cloud_base_url>/.well-known/jwks.json, cached for
// jwks_cache_ttl_seconds, fetched once more for an unknown key id) and its claims; only an expired
// access token is rotated through the account service, one rotation at a time under the refresh
// lock, so that concurrent callers share one rotation. A transient failure of the rotation is
// bridged for one hour after the token's expiry; a refusal deletes the pair.
//
// store_token_pair() and clear_token() take only the short state lock and advance the state
// epoch: a rotation in flight recognises its result as superseded and writes nothing.
//
// Every call may block (lock, key set, network): never call it on the event loop.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vokmar/account/backend.h"
#include "vokmar/account/errors.h"
#include "vokmar/account/jws.h"
#include "vokmar/account/session_info.h"
#include "vokmar/core/time.h"
#include "vokmar/net/http_client.h"

namespace vokmar::account {

// How long a verified identity is served from the cache.
inline constexpr std::chrono::hours IDENTITY_CACHE_TTL{1};
// How long after its token's expiry an identity is still served while the service cannot rotate.
inline constexpr std::chrono::hours REFRESH_GRACE{1};

inline constexpr const char* NO_SESSION_MESSAGE = "Nessuna sessione attiva: effettua il login.";
inline constexpr const char* SESSION_EXPIRED_MESSAGE = "Sessione scaduta: effettua di nuovo il login.";

struct VerifierOptions {
  // Each absent piece falls back to the process default: the data root's session_tokens.json,
  // the settings (read at every use), get_backend(), and a libcurl client with the settings'
  // time-out. Time is the project clock (core::now_utc).
  std::function<std::filesystem::path()> token_path;
  std::function<std::string()> base_url;
  std::function<std::chrono::seconds()> jwks_ttl;
  std::function<std::unique_ptr<ZarnBackend>()> backend;
  std::shared_ptr<net::HttpTransport> jwks_client;
};

class SessionVerifier {
 public:
  explicit SessionVerifier(VerifierOptions options = {});
  SessionVerifier(const SessionVerifier&) = delete;
  SessionVerifier& operator=(const SessionVerifier&) = delete;

  // The identity of the stored session. Throws NoSessionError, InvalidSessionTokenError,
  // SessionExpiredError, or the transient CloudBackendError / RateLimitedError.
  SessionInfo verify(bool force_refresh = false);
  // Writes the pair as the session token file (0600, atomically) and drops the cached identity.
  void store_token_pair(const TokenPair& pair);
  // Deletes the session token file (no error when missing) and drops the cached identity.
  void clear_token();

  std::filesystem::path token_path() const;

 private:
  std::optional<SessionInfo> fresh_cached_identity();
  std::uint64_t current_epoch();
  TokenIdentity verify_access_token(const std::string& token);
  const Es256PublicKey& key_for(const std::string& kid);
  void fetch_key_set();
  std::string base_url() const;

  VerifierOptions options_;

  std::mutex state_mu_;  // short: epoch, cached identity, token file writes
  std::uint64_t epoch_ = 0;
  struct Cached {
    SessionInfo info;
    core::Instant at;
  };
  std::optional<Cached> cached_;

  std::mutex refresh_mu_;  // held across a verification that reads, checks and may rotate

  std::mutex keys_mu_;
  std::optional<KeySet> keys_;
  core::Instant keys_fetched_at_{};
};

// The process-wide verifier, created on first use.
SessionVerifier& get_verifier();
// Drops the process-wide verifier, so that the next get_verifier() builds a new one (tests).
void reset_verifier_for_testing(std::optional<VerifierOptions> options = std::nullopt);

// The stored pair (access token, refresh token, organisation name; no identity), or none when the
// file is missing, empty, not valid JSON or lacks a field. Never throws.
std::optional<TokenPair> read_token_pair();
std::optional<TokenPair> read_token_pair(const std::filesystem::path& path);

}  // namespace vokmar::account
