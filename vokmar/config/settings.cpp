#include "vokmar/config/settings.h"
#include "vokmar/config/settings_text.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <boost/describe/members.hpp>
#include <boost/json.hpp>
#include <boost/mp11/algorithm.hpp>

#include "vokmar/config/env_file.h"
#include "vokmar/config/paths.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/runtime_env.h"
#include "vokmar/core/text/text.h"
#include "vokmar/logging/logging_config.h"

extern char** environ;

namespace vokmar {
namespace {

namespace log = core::log;

// The logging chain is installed when this library is loaded, before anything logs; referencing
// it here keeps its object file in every program that uses the settings.
[[maybe_unused]] const bool logging_installed_on_load = logging::install_on_load();

std::string lower_stripped(std::string_view s) { return core::text::lower(core::text::strip(s)); }

[[noreturn]] void conversion_error(const char* field, const std::string& what) {
  throw SettingsError(std::string("impostazione non valida: ") + field + ": " + what);
}

void convert(const char* field, const std::string& text, std::string& out) {
  (void)field;
  out = text;
}

void convert(const char* field, const std::string& text, std::int64_t& out) {
  std::string_view s = core::text::strip(text);
  std::string digits(s);
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.erase(0, 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    conversion_error(field, "atteso un numero intero");
  errno = 0;
  char* end = nullptr;
  std::string whole(s);
  long long v = std::strtoll(whole.c_str(), &end, 10);
  if (errno == ERANGE) conversion_error(field, "numero intero fuori intervallo");
  out = v;
}

void convert(const char* field, const std::string& text, double& out) {
  std::string s(core::text::strip(text));
  if (s.empty()) conversion_error(field, "atteso un numero");
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v))
    conversion_error(field, "atteso un numero");
  out = v;
}

void convert(const char* field, const std::string& text, bool& out) {
  std::string s = lower_stripped(text);
  if (s == "1" || s == "true" || s == "t" || s == "yes" || s == "y" || s == "on")
    out = true;
  else if (s == "0" || s == "false" || s == "f" || s == "no" || s == "n" || s == "off")
    out = false;
  else
    conversion_error(field, "atteso un valore booleano");
}

void convert(const char* field, const std::string& text, std::vector<std::string>& out) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_array()) conversion_error(field, "attesa una lista JSON di testi");
  std::vector<std::string> items;
  for (const auto& e : v.as_array()) {
    if (!e.is_string()) conversion_error(field, "attesa una lista JSON di testi");
    items.emplace_back(e.as_string());
  }
  out = std::move(items);
}

// The only optional choice is the reasoning effort of generation calls.
void convert(const char* field, const std::string& text, std::optional<std::string>& out) {
  if (text == "low" || text == "medium" || text == "high") {
    out = text;
    return;
  }
  conversion_error(field, "atteso uno tra 'low', 'medium', 'high'");
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The loaded records: the current one is published through an atomic pointer; every record ever
// handed out stays alive for the process, so references never dangle.
struct Cache {
  std::mutex mu;  // serialises loads and clears
  std::vector<std::unique_ptr<const Settings>> kept;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::function<std::optional<std::string>(const std::string&)> lookup_in(
    const std::map<std::string, std::string>& environment) {
  return [&environment](const std::string& name) -> std::optional<std::string> {
    if (auto it = environment.find(name); it != environment.end()) return it->second;
    return std::nullopt;
  };
}

// Each field's text (file values under lower-case keys, the environment's taking precedence)
// converted into `s`; only the fields `wanted` accepts.
template <class Wanted>
void convert_fields(Settings& s, const std::map<std::string, std::string>& from_files,
                    const std::map<std::string, std::string>& environment, const Wanted& wanted) {
  std::map<std::string, std::string> from_env;
  for (const auto& [k, v] : environment) from_env[core::text::lower(k)] = v;
  boost::mp11::mp_for_each<boost::describe::describe_members<Settings, boost::describe::mod_public>>(
      [&](auto member) {
        const std::string name = member.name;
        if (!wanted(name)) return;
        const std::string* raw = nullptr;
        if (auto it = from_env.find(name); it != from_env.end())
          raw = &it->second;
        else if (auto jt = from_files.find(name); jt != from_files.end())
          raw = &jt->second;
        if (raw) convert(member.name, *raw, s.*member.pointer);
      });
}

Settings load_for_this_process() {
  auto env = process_environment();
  if (!core::is_frozen()) return load_settings({".env.defaults", paths::env_path()}, env);
  Settings s = load_settings({paths::env_defaults_path(), paths::env_path()}, env);
  apply_packaged_rewrites(
      s, PackagedLocations{[] { return paths::db_path(); }, [] { return paths::input_dir(); },
                           [] { return paths::cache_dir(); }, [] { return paths::frontend_dir(); }});
  return s;
}

}  // namespace

std::map<std::string, std::string> process_environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

Settings load_settings(const std::vector<std::filesystem::path>& files,
                       const std::map<std::string, std::string>& environment) {
  const auto lookup_env = lookup_in(environment);
  std::map<std::string, std::string> from_files;
  for (const auto& file : files) {
    auto text = read_file(file);
    if (!text) continue;
    EnvFileResult parsed = parse_env_text(*text, lookup_env);
    for (std::size_t line : parsed.skipped_lines)
      log::warning("config.env_file.line_skipped", {{"file", file.filename().string()}, {"line", line}});
    for (auto& [k, v] : parsed.values) from_files[core::text::lower(k)] = v;
  }
  Settings s;
  convert_fields(s, from_files, environment, [](const std::string&) { return true; });
  return s;
}

void check_setting_value(const std::string& key, const std::string& value) {
  const std::map<std::string, std::string> entries = read_settings_text(key + "=" + value + "\n");
  const auto it = entries.find(key);
  if (it == entries.end()) return;
  const std::string field = core::text::lower(key);
  Settings scratch;
  convert_fields(scratch, {{field, it->second}}, {}, [&field](const std::string& name) { return name == field; });
}

std::map<std::string, std::string> read_settings_text(std::string_view text) {
  const std::map<std::string, std::string> environment = process_environment();
  return parse_env_text(text, lookup_in(environment)).values;
}

void check_settings_entries(const std::map<std::string, std::string>& entries) {
  std::map<std::string, std::string> from_file;
  for (const auto& [k, v] : entries) from_file[core::text::lower(k)] = v;
  Settings scratch;
  convert_fields(scratch, from_file, process_environment(), [&from_file](const std::string& name) {
    return from_file.contains(name);
  });
}

void apply_packaged_rewrites(Settings& s, const PackagedLocations& where) {
  if (s.database_url == DEFAULT_DATABASE_URL) s.database_url = "sqlite:///" + where.db_path().string();
  if (s.input_dir == "./data/input") s.input_dir = where.input_dir().string();
  if (s.cache_dir == "./data/cache") s.cache_dir = where.cache_dir().string();
  if (s.static_dir.empty()) s.static_dir = where.frontend_dir().string();
}

namespace detail {

constinit std::atomic<const Settings*> g_current_settings{nullptr};

const Settings& load_settings_slow() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  if (const Settings* s = g_current_settings.load(std::memory_order_acquire)) return *s;
  auto fresh = std::make_unique<const Settings>(load_for_this_process());
  const Settings* raw = fresh.get();
  c.kept.push_back(std::move(fresh));
  g_current_settings.store(raw, std::memory_order_release);
  return *raw;
}

}  // namespace detail

void clear_settings_cache() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  detail::g_current_settings.store(nullptr, std::memory_order_release);
}

bool resolve_dev_build(bool frozen, std::string_view compiled_flavour, const char* dev_build_env) {
  if (frozen) {
    std::string flavour = lower_stripped(compiled_flavour);
    return flavour == "dev";
  }
  return std::string_view(dev_build_env ? dev_build_env : "0") == "1";
}

namespace {
// -1: nothing forced; 0 or 1: what a test forced.
std::atomic<int> g_dev_build_for_tests{-1};
}  // namespace

bool is_dev_build() {
  if (const int forced = g_dev_build_for_tests.load(std::memory_order_acquire); forced >= 0) return forced == 1;
  static const bool value =
      resolve_dev_build(core::is_frozen(), core::compiled_build_flavour(), std::getenv("VOKMAR_DEV_BUILD"));
  return value;
}

std::optional<bool> set_dev_build_for_tests(std::optional<bool> forced) {
  const int previous = g_dev_build_for_tests.exchange(forced ? int(*forced) : -1, std::memory_order_acq_rel);
  if (previous < 0) return std::nullopt;
  return previous == 1;
}

}  // namespace vokmar
