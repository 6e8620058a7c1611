/*
 * Serves files from a static directory over HTTP. add_static_routes resolves the directory once
 * and registers two GET handlers that capture the result by value, so they share no mutable state.
 * Both turn a request path into a file through files::resolve_inside and pass it to file_response,
 * which stats the file and sets the length, type and validators. Only the assets handler then
 * compares those validators with the request headers and may swap the answer for a 304.
 */
#include "vokmar/http/static_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include <fmt/format.h>

#include "vokmar/files/contained_path.h"
#include "vokmar/http/http_error.h"

namespace vokmar::http {

namespace fs = std::filesystem;

namespace beast = boost::beast;
namespace {

struct FileInfo {
  std::uintmax_t size;
  std::time_t mtime;
  long mtime_ns;
};

// Follows symbolic links, since it uses stat and not lstat; directories, devices and failed calls
// all give nullopt.
std::optional<FileInfo> stat_file(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileInfo{static_cast<std::uintmax_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The quotes are part of the tag, so it can be compared directly with a header item. Modification
// second 784111777, 0 ns and 255 bytes give "2ebc98a1-0-ff".
std::string etag_of(const FileInfo& info) {
  return fmt::format("\"{:x}-{:x}-{:x}\"", static_cast<long long>(info.mtime), info.mtime_ns, info.size);
}

bool etag_listed(std::string_view header, std::string_view etag) {
  // A list of tags separated by commas; weak tags compare like strong ones here.
  std::size_t pos = 0;
  // With <=, a header ending in a comma runs one last round at pos == size, where substr yields an
  // empty item instead of throwing.
  while (pos <= header.size()) {
    auto comma = header.find(',', pos);
    std::string_view item =
        header.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // Must follow the trimming, or a blank before W/ would hide the prefix.
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == etag || item == "*") return true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

Response not_found() { return Response::error(404, "Not Found"); }

}  // namespace

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".xml", "application/xml"},
      {".pdf", "application/pdf"},
  };
  // Only the last extension counts, dot included: "a/index.HTML" gives ".html" after lower-casing,
  // "blob" gives an empty string and falls through to the default.
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Fixed English names keep the result independent of the process locale, which strftime would
  // follow.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char wday[4] = {}, mon[4] = {};
  int day = 0, year = 0, h = 0, m = 0, s = 0;
  // sscanf needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  // The width 3 leaves room for the terminator in the 4-byte buffers. All seven conversions must
  // succeed: "yesterday" stops after "yes", because no comma follows. The weekday is read but not
  // checked against the date.
  if (std::sscanf(copy.c_str(), "%3s, %d %3s %d %d:%d:%d GMT", wday, &day, mon, &year, &h, &m, &s) != 7)
    return std::nullopt;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (std::string_view(mon) == months[i]) month = i;
  if (month < 0) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // timegm reads the fields as UTC; mktime would shift the result by the local zone.
  return timegm(&tm);
}

Response file_response(const fs::path& file) {
  auto info = stat_file(file);
  // Callers that want a 404 must find out beforehand that the file is missing, as the assets
  // handler does.
  if (!info) throw core::OSError("not a regular file: " + file.filename().string());
  Response r = Response::from_file({file, info->size}, content_type_for(file));
  r.headers.set(beast::http::field::last_modified, http_date(info->mtime));
  r.headers.set(beast::http::field::etag, etag_of(*info));
  return r;
}

bool is_empty_directory(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // On an error the iterator also equals the end iterator, so ec has to be tested to keep a
  // missing directory from counting as empty.
  return !ec && it == fs::directory_iterator();
}

void add_static_routes(Application& app, const fs::path& static_root) {
  // Throws if the directory does not exist, so a wrong path shows up at registration and not at
  // the first request.
  const fs::path root = fs::canonical(static_root);
  std::error_code ec;
  if (fs::is_directory(root / "assets", ec)) {
    // Resolved separately from root: if assets is a symbolic link, its target becomes the
    // directory that requests are held to.
    const fs::path assets = fs::canonical(root / "assets");
    Route& r = app.routes().get("/assets/{path:path}", [assets](RequestContext& ctx) {
      auto file = files::resolve_inside(assets, ctx.path_param("path"));
      // A missing asset gets a 404, not the index.html page that the fallback would send.
      if (!file) return not_found();
      Response res = file_response(*file);
      std::string etag(res.headers[beast::http::field::etag]);
      bool unchanged = false;
      if (auto inm = ctx.header("If-None-Match")) {
        // If-None-Match takes precedence: when it is present, If-Modified-Since is not looked at,
        // even if no tag matches.
        unchanged = etag_listed(*inm, etag);
      } else if (auto ims = ctx.header("If-Modified-Since")) {
        auto since = parse_http_date(*ims);
        auto info = stat_file(*file);
        // A date that can't be parsed leaves unchanged false, so the full answer is sent. The
        // comparison is in whole seconds, as the header carries no finer part.
        unchanged = since && info && info->mtime <= *since;
      }
      if (unchanged) {
        Response nm;
        nm.status = 304;
        nm.headers.set(beast::http::field::etag, etag);
        nm.headers.set(beast::http::field::last_modified, res.headers[beast::http::field::last_modified]);
        return nm;
      }
      return res;
    });
    r.in_description = false;
    r.name = "assets";
  }
  Route& fallback = app.routes().get("/{full_path:path}", [root](RequestContext& ctx) {
    if (auto file = files::resolve_inside(root, ctx.path_param("full_path"))) return file_response(*file);
    // Unknown paths get the index page with status 200, so the client-side router can handle them.
    // Without an index.html, file_response throws.
    return file_response(root / "index.html");
  });
  fallback.in_description = false;
  fallback.name = "spa_fallback";
  fallback.not_under = {"/api/", "/track/"};
}

}  // namespace vokmar::http
