#pragma once
// Typed settings: built-in defaults < .env.defaults < .env < process environment.
// Records are immutable once cached; get_settings() is a lock-free pointer read after the first load.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "vokmar/core/errors.h"

namespace vokmar {

// The built-in default of `database_url`, recognised by the packaged build's rewrite.
inline constexpr const char* DEFAULT_DATABASE_URL = "sqlite:///./data/vokmar.db";

struct Settings {
  std::string llm_provider_url = "https://openrouter.ai/api/v1";
  std::string llm_provider_api_key;
  std::string llm_model_generation = "openai/gpt-oss-120b:free";
  std::string llm_model_research = "openai/gpt-oss-120b:free";
  std::string llm_model_fallback_list;
  // One of "low", "medium", "high", or none.
  std::optional<std::string> llm_reasoning_effort_generation = "high";
  std::string openrouter_http_referer = "https://vokmar.zarn.example";
  std::string openrouter_x_title = "ZARN Vokmar";
  std::string serper_api_key;
  std::string gmail_client_id;
  std::string gmail_client_secret;
  std::string smtp_host = "smtp-mail.outlook.com";
  std::int64_t smtp_port = 587;
  std::string smtp_user;
  std::string smtp_password;
  std::string encryption_key;
  std::int64_t send_min_interval_seconds = 60;
  std::int64_t send_jitter_seconds = 120;
  std::int64_t send_daily_cap = 150;
  std::string send_window_start = "09:00";
  std::string send_window_end = "18:00";
  std::string send_timezone = "Europe/Rome";
  std::string send_days = "0,1,2,3,4";
  std::string tracking_base_url;  // empty: the local server itself (local_server.h)
  std::int64_t tracking_imap_poll_interval_seconds = 300;
  std::string vokmar_waitlist_url = "https://vokmar.zarn.example/waitlist";
  bool brand_footer_enabled = true;
  std::string database_url = DEFAULT_DATABASE_URL;
  std::string input_dir = "./data/input";
  std::string cache_dir = "./data/cache";
  std::int64_t research_cache_ttl_days = 14;
  bool research_cross_validate = true;
  std::string research_time_window = "6m";
  std::string default_email_language = "it";
  std::int64_t pipeline_concurrency = 5;
  std::int64_t scout_retention_days = 30;
  std::int64_t scout_max_pages_per_site = 6;
  double scout_fetch_delay_seconds = 1.0;
  std::int64_t scout_max_companies = 20000;
  std::int64_t scout_concurrency = 12;
  std::int64_t scout_domain_cache_days = 30;
  std::int64_t scout_queue_max = 5;
  bool privacy_tokenization_enabled = true;
  bool sender_tokenization_enabled = true;
  std::string cloud_base_url = "https://cloud.vokmar.zarn.example";
  std::int64_t jwks_cache_ttl_seconds = 900;
  std::int64_t http_timeout_seconds = 15;
  std::string vokmar_feedback_email = "supporto@vokmar.zarn.example";
  std::vector<std::string> cors_origins = {"http://localhost:5173", "http://127.0.0.1:5173",
                                           "http://localhost:8501"};
  std::string static_dir;
};

BOOST_DESCRIBE_STRUCT(Settings, (),
                      (llm_provider_url, llm_provider_api_key, llm_model_generation, llm_model_research,
                       llm_model_fallback_list, llm_reasoning_effort_generation, openrouter_http_referer,
                       openrouter_x_title, serper_api_key, gmail_client_id, gmail_client_secret, smtp_host,
                       smtp_port, smtp_user, smtp_password, encryption_key, send_min_interval_seconds,
                       send_jitter_seconds, send_daily_cap, send_window_start, send_window_end, send_timezone,
                       send_days, tracking_base_url, tracking_imap_poll_interval_seconds, vokmar_waitlist_url,
                       brand_footer_enabled, database_url, input_dir, cache_dir, research_cache_ttl_days,
                       research_cross_validate, research_time_window, default_email_language,
                       pipeline_concurrency, scout_retention_days, scout_max_pages_per_site,
                       scout_fetch_delay_seconds, scout_max_companies, scout_concurrency,
                       scout_domain_cache_days, scout_queue_max, privacy_tokenization_enabled,
                       sender_tokenization_enabled, cloud_base_url, jwks_cache_ttl_seconds,
                       http_timeout_seconds, vokmar_feedback_email, cors_origins, static_dir))

// A value that does not convert to its field's type; the message names the field.
VOKMAR_DECLARE_ERROR(SettingsError, core::ValueError);

// Returns the cached settings, loading them on first use. Throws SettingsError (nothing cached)
// when a value does not convert. A returned record is never modified nor freed, so a reference
// stays valid (with its old values) after clear_settings_cache().

namespace detail {
extern std::atomic<const Settings*> g_current_settings;
const Settings& load_settings_slow();
}  // namespace detail

// Fast path: one atomic pointer read once the record is cached.
inline const Settings& get_settings() {
  if (const Settings* s = detail::g_current_settings.load(std::memory_order_acquire)) return *s;
  return detail::load_settings_slow();
}
// Empties the cache: the next get_settings() reads every source again.
void clear_settings_cache();

// Loads a record from the given settings files (in increasing precedence) and the given
// environment (names matched without regard to case). Missing files are skipped.
Settings load_settings(const std::vector<std::filesystem::path>& files,
                       const std::map<std::string, std::string>& environment);
// Where the packaged build keeps what the untouched storage defaults are rewritten to; each
// function may create its directory.
struct PackagedLocations {
  std::function<std::filesystem::path()> db_path;
  std::function<std::filesystem::path()> input_dir;
  std::function<std::filesystem::path()> cache_dir;
  std::function<std::filesystem::path()> frontend_dir;
};
// Rewrites database_url, input_dir and cache_dir when they hold their built-in default texts, and
// an empty static_dir, in that order.
void apply_packaged_rewrites(Settings& settings, const PackagedLocations& where);

// Reads the settings-file line "KEY=value" as the loader reads `.env` and converts its value as
// the loader converts the field of that key (field name = key in lower case). Throws
// SettingsError when the loader would refuse it; a key of no field, or a line the loader skips,
// passes.
void check_setting_value(const std::string& key, const std::string& value);

// The current process environment as a map.
std::map<std::string, std::string> process_environment();

// Developer-build switch, computed once at first use and fixed for the process.
bool is_dev_build();
// Tests: makes is_dev_build() answer `forced` (nullopt: the process's own switch again) and hands
// back what was forced before. Production never calls it.
std::optional<bool> set_dev_build_for_tests(std::optional<bool> forced);
// The switch rule itself: packaged builds look only at the compiled flavour (trimmed,
// lower-cased, equal to "dev"); source checkouts at VOKMAR_DEV_BUILD being exactly "1".
bool resolve_dev_build(bool frozen, std::string_view compiled_flavour, const char* dev_build_env);

}  // namespace vokmar
