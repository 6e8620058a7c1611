/*
 * Checks how the application is put together, at three levels. The first tests call docs_config
 * and build_app and inspect the resulting route table and API description without opening a
 * socket. The next mounts two small routers by hand to see what mounting does to their routes. The
 * last runs a real server on its own thread and sends it HTTP requests, to see how the static
 * fallback and a POST-only route share the work.
 */
#include "vokmar/app/app.h"

#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tests/support/http_client.h"
#include "vokmar/http/server.h"
#include "vokmar/http/static_files.h"

namespace vokmar::app {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using http::add_static_routes;
using http::Application;
using http::RequestContext;
using http::Route;
using http::Router;
using http::Server;
using http::ServerOptions;

TEST(DocsConfigTest, OnlyDeveloperBuildsServeDocumentation) {
  auto dev = docs_config(true);
  EXPECT_EQ(dev.docs_url, "/docs");
  EXPECT_EQ(dev.redoc_url, "/redoc");
  EXPECT_EQ(dev.openapi_url, "/openapi.json");
  auto other = docs_config(false);
  EXPECT_FALSE(other.docs_url || other.redoc_url || other.openapi_url);
}

// Builds the full application as a developer build, so the three documentation routes take indexes
// 0 to 2 and health comes last. The index arithmetic below depends on both.
TEST(BuildAppTest, RouteOrderDocsThenRoutersThenHealth) {
  auto app = build_app({.cors_origins = {}, .static_dir = "", .dev_build = true});
  const auto& table = app->table();
  std::vector<std::string> paths;
  for (const Route& r : table) paths.push_back(r.method + " " + r.pattern.text());
  ASSERT_GT(paths.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 3),
            (std::vector<std::string>{"GET /openapi.json", "GET /docs", "GET /redoc"}));
  EXPECT_EQ(paths.back(), "GET /api/health");
  EXPECT_TRUE(table.back().guards.empty());

  // The areas' routes stand together, in the order of the mount table.
  const std::vector<std::string> mount_order = {"users",   "auth",   "operators", "device",    "campaigns", "briefs",
                                                "pipeline", "send",  "prospects", "drafts",    "settings",  "assistant",
                                                "mail",    "privacy", "rules",    "scout",     "feedback",  "signature",
                                                "style",   "compose", "tracking"};
  std::vector<std::string> tags;
  // Skips the three documentation routes at the front and health at the end, and folds neighbours
  // with equal tags into one. Two mounts in a row with the same tag, such as the two for drafts,
  // therefore count once.
  for (std::size_t i = 3; i + 1 < table.size(); ++i)
    if (tags.empty() || tags.back() != table[i].tag) tags.push_back(table[i].tag);
  // This position only moves forward. An area without routes is simply stepped over, but a tag
  // that comes too late runs the position to the end, and every tag after it fails too.
  std::size_t at = 0;
  for (const std::string& tag : tags) {
    while (at < mount_order.size() && mount_order[at] != tag) ++at;
    EXPECT_LT(at, mount_order.size()) << "tag out of mount order: " << tag;
  }

  // Every route of one campaign passes the campaign access guard.
  for (const Route& r : table) {
    if (r.pattern.text().starts_with("/api/campaigns/{campaign_id}")) {
      EXPECT_FALSE(r.guards.empty()) << r.method << " " << r.pattern.text();
    }
  }
  // A fixed path is matched before the pattern that would also take it.
  const auto pos = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
  // pos() returns paths.size() for a path that is not in the table, so this line checks that the
  // route exists.
  EXPECT_LT(pos("POST /api/campaigns/purge-orphans"), static_cast<long>(paths.size()));
  EXPECT_LT(pos("GET /api/campaigns"), pos("GET /api/campaigns/{campaign_id}"));

  auto description = api_description(*app, "1.2.3");
  EXPECT_EQ(description.at("info").at("title"), "ZARN Vokmar API");
  EXPECT_EQ(description.at("info").at("version"), "1.2.3");
  std::set<std::string> described;
  // A set, because several methods on one path share a single entry in the description. Only the
  // sizes are compared: these texts come from pattern.text(), the description's keys from
  // pattern.display().
  for (std::size_t i = 3; i < table.size(); ++i)
    if (table[i].in_description) described.insert(table[i].pattern.text());
  EXPECT_EQ(description.at("paths").as_object().size(), described.size());
}

// Both routers register the same method and path under the same prefix. Three rows in the table
// show that neither replaces the other, and the guard of the first router must not spread to the
// second.
TEST(BuildAppTest, MountedRoutersKeepTheirOrderPrefixTagAndGuards) {
  Application app;
  Router a, b;
  a.guard([](RequestContext&) {});
  a.post("/{campaign_id}/start", [](RequestContext&) { return json::value("a"); });
  b.post("/{campaign_id}/start", [](RequestContext&) { return json::value("b"); });
  b.get("/open/{tracking_id}.gif", [](RequestContext&) { return json::value("pixel"); });
  app.mount(a, "/api/campaigns", "campaigns");
  app.mount(b, "/api/campaigns", "send");
  app.freeze();
  ASSERT_EQ(app.table().size(), 3u);
  EXPECT_EQ(app.table()[0].pattern.text(), "/api/campaigns/{campaign_id}/start");
  EXPECT_EQ(app.table()[0].tag, "campaigns");
  EXPECT_EQ(app.table()[0].guards.size(), 1u);
  EXPECT_EQ(app.table()[1].tag, "send");
  EXPECT_TRUE(app.table()[1].guards.empty());
}

// GET of a path that an API route serves only for POST reaches the fallback.
TEST(BuildAppTest, FallbackAnswersGetForAPostOnlyRoute) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("vokmar-app-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "index.html") << "INDEX";
  Application app;
  Router r;
  r.post("/only-post", [](RequestContext&) { return json::value("posted"); });
  app.mount(r, "/api/things", "things");
  add_static_routes(app, dir);

  asio::io_context loop(1);
  ServerOptions o;
  // Port 0 lets the system pick a free port; on_listening then reports the one really bound.
  o.port = 0;
  Server server(loop, app, o);
  std::promise<unsigned short> bound;
  server.on_listening = [&](unsigned short p) { bound.set_value(p); };
  // Spawned before the thread starts: run() on a loop with no work would return at once.
  asio::co_spawn(loop, server.run(), asio::detached);
  std::thread t([&] { loop.run(); });
  // Blocks until the server is listening, so no request below can come too early.
  auto port = bound.get_future().get();

  // An API path answers as the API does, never with the page.
  auto get = vokmar::testing::http_get(port, "/api/things/only-post");
  // The path exists, only not for GET, hence 405 with a JSON body; an unknown path outside the API
  // gets the index page instead.
  EXPECT_EQ(get.status, 405u);
  EXPECT_EQ(get.body, R"({"detail":"Method Not Allowed"})");
  EXPECT_EQ(vokmar::testing::http_get(port, "/elsewhere").body, "INDEX");
  auto post = vokmar::testing::http_request(port, "POST", "/api/things/only-post");
  EXPECT_EQ(post.body, "\"posted\"");
  EXPECT_EQ(vokmar::testing::http_request(port, "PUT", "/api/things/only-post").status, 405u);

  server.stop();
  // The thread uses the loop, server and application of this stack frame, so it must end before
  // they are destroyed and before the folder is removed.
  t.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vokmar::app
