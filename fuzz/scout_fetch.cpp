// A whole site visit of the scout's fetcher over answers taken from the input: the robots file,
// the home page, the sitemap and the Content-Type and final address of the pages, split at the
// byte 0x1E. Whatever the site answers, nothing crashes; the visit returns at most the pages
// asked for, each on the site with status 200, and asks nothing off the site.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "fuzz/fuzz_support.h"
#include "vokmar/core/scout/fetcher.h"
#include "vokmar/core/scout/links.h"
#include "vokmar/core/url/url.h"

namespace {

namespace scout = vokmar::core::scout;
namespace url = vokmar::core::url;

[[noreturn]] void fail() { __builtin_trap(); }

void require(bool condition) {
  if (!condition) fail();
}

constexpr const char* kOrigin = "https://www.zambrin.it";
constexpr const char* kDomain = "zambrin.it";

bool on_site(std::string_view address) {
  const std::optional<url::SplitResult> split = url::urlsplit(address);
  return split && scout::_same_domain(url::hostname(split->netloc), kDomain);
}

class InputClient final : public scout::PageClient {
 public:
  explicit InputClient(std::vector<std::string> parts) : parts_(std::move(parts)) { parts_.resize(5); }

  boost::asio::awaitable<scout::PageAnswer> get(scout::PageRequest request) override {
    require(on_site(request.url));
    ++requests;
    const std::string& robots = parts_[0];
    const std::string& home = parts_[1];
    const std::string& sitemap = parts_[2];
    const std::string& content_type = parts_[3];
    const std::string& final_url = parts_[4];
    scout::PageAnswer a{200, request.url, content_type, ""};
    if (request.url.ends_with("/robots.txt")) {
      a.body = robots;
    } else if (request.url.ends_with(".xml")) {
      a.body = sitemap;
    } else if (request.url == std::string(kOrigin) + "/") {
      a.body = home;
      a.content_type = "text/html";
    } else {
      if (!final_url.empty() && (requests % 3) == 0) a.url = final_url;
      if ((requests % 5) == 0) throw scout::PageRequestError("refused");
      a.body = home.substr(0, home.size() / 2);
    }
    if (a.body.size() > request.max_bytes) a.body.resize(request.max_bytes);
    co_return a;
  }

  int requests = 0;

 private:
  std::vector<std::string> parts_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (vokmar::fuzz::silence_logs(), true);
  (void)quiet;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = input.find('\x1e', start);
    parts.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto client = std::make_shared<InputClient>(parts);
  scout::SiteFetcher fetcher("VokmarScout/1.0 (+https://vokmar.example/bot)", 0, client);
  boost::asio::io_context loop;
  auto result = boost::asio::co_spawn(loop, fetcher.fetch_pages(kOrigin, 6, scout::FetchOptions{}),
                                      boost::asio::use_future);
  loop.run();
  const std::vector<scout::FetchedPage> pages = result.get();
  require(pages.size() <= 6);
  for (const scout::FetchedPage& p : pages) {
    require(p.status == 200);
    require(on_site(p.url));
  }
  // Robots file, home page, 12 links, 2 sitemaps, 12 sitemap pages and 10 fallback paths at most.
  require(client->requests <= 1 + 1 + 12 + 2 + 12 + 10);
  return 0;
}
