// The real executable over HTTP: process entry, health, web user interface, cross-origin and
// loopback checks, stop.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/integration/app_process.h"

namespace vokmar::testing {
namespace {

namespace fs = std::filesystem;

namespace json = boost::json;

constexpr const char* CONSUMER = "vokmar-packaged-consumer";
constexpr const char* DEV = "vokmar-packaged-dev";
// Packaged without naming a flavour.
constexpr const char* UNNAMED = "vokmar-packaged-unnamed";
// Tests compare whole bodies with this text to recognise the user interface's page, whichever path
// was asked for.
constexpr const char* INDEX = "<!doctype html><title>ui</title>";
// Stands only in a file outside the served directory, so finding it in an answer proves that a
// path escaped.
constexpr const char* SECRET = "SECRET-OUTSIDE";

// The error_code overloads turn an unreadable or missing root into an end iterator, so the answer
// is then false instead of an exception.
bool contains_file(const fs::path& root, const std::string& name) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec))
    if (it->path().filename() == name) return true;
  return false;
}

// A static directory with index.html, a top-level file, assets and links pointing outside.
struct StaticSite {
  // `site` is initialised from `base`, so `base` has to stay declared before it.
  fs::path base = make_temp_dir("static");
  fs::path site = base / "site";
  StaticSite() {
    fs::create_directories(site / "assets");
    std::ofstream(site / "index.html") << INDEX;
    std::ofstream(site / "robots.txt") << "robots";
    std::ofstream(site / "assets" / "app-1a2b.js") << "console.log(1)";
    // Lies next to `site`, where "/../secret.txt" would lead if dot segments were followed on
    // disk.
    std::ofstream(base / "secret.txt") << SECRET;
    fs::create_symlink(base / "secret.txt", site / "link-out.txt");
    fs::create_symlink(base / "secret.txt", site / "assets" / "link-out.js");
  }
  // The overload with an error_code keeps a failed removal from throwing out of the destructor.
  ~StaticSite() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

// The data root that a first start created under `home`.
fs::path data_root_under(const fs::path& home) {
  // The root is recognised by its .env file, not by a fixed path, so callers need not know the
  // directory's name. Without such a file the result is an empty path.
  for (fs::recursive_directory_iterator it(home), end; it != end; ++it)
    if (it->path().filename() == ".env") return it->path().parent_path();
  return {};
}

TEST(ProcessEntryTest, BadPortEndsWithStatusOneAfterSeedingTheDataRoot) {
  // One value without digits, one with text after a valid number, and one above 65535, the highest
  // port.
  for (const char* value : {"abc", "80 80", "70000"}) {
    SCOPED_TRACE(value);
    AppProcess p(CONSUMER, {{"VOKMAR_PORT", value}});
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_NE(p.err().find(value), std::string::npos) << p.err();
    // The file exists although the start failed, which shows that the data root is seeded before
    // the port is judged.
    EXPECT_TRUE(contains_file(p.data_home(), ".env"));
  }
}

TEST(ProcessEntryTest, PortWithSurroundingSpacesServes) {
  // The port is chosen here because the test must know the number apart from its padded form.
  unsigned short port = free_port();
  AppProcess p(CONSUMER, {{"VOKMAR_PORT", " " + std::to_string(port) + " "}});
  // The helper could not read the padded value itself.
  for (int i = 0; i < 600 && http_get_status(port) != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop above waits up to 600 times 50 ms, about 30 seconds, and then falls through, so this
  // line is what reports a server that never came up.
  EXPECT_EQ(http_get(port, "/api/health").status, 200u);
  EXPECT_EQ(p.stop(), 0);
}

TEST(ProcessEntryTest, StartsWithoutStandardOutput) {
  // A newly opened file gets the lowest free descriptor. With number 1 closed, a file opened by
  // the process could take its place and receive whatever is written to standard output.
  AppProcess p(CONSUMER, {}, /*close_stdout=*/true);
  ASSERT_TRUE(p.wait_ready()) << p.err();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(http_get(p.port(), "/api/health").status, 200u);
  EXPECT_EQ(p.stop(), 0);
  // No log line landed in a file the process opened in place of the missing output.
  fs::path root = data_root_under(p.data_home());
  EXPECT_EQ(read_text(root / ".env"), "");
  // rfind with position 0 can match only at the very start, so this tests for a prefix: the
  // database still begins with SQLite's file header.
  EXPECT_EQ(read_text(root / "vokmar.db").rfind("SQLite format 3", 0), 0u);
}

TEST(ProcessEntryTest, UnknownSubcommandIsRefused) {
  // Forked by hand so that the executable can be given a command-line argument.
  pid_t pid = fork();
  if (pid == 0) {
    std::string path = std::string(VOKMAR_BIN_DIR) + "/" + CONSUMER;
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    execl(path.c_str(), path.c_str(), "no-such-command", nullptr);
    // Reached only when execl fails. 127 differs from the expected 2, so a binary that cannot be
    // run fails the test, and _exit keeps the child from running on into the parent's remaining
    // tests.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit status below has a meaning only if the process ended by itself and not by a signal.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST(ProcessEntryTest, FailedStartUpSequenceEndsWithStatusThreeWithoutListening) {
  auto home = make_temp_dir("home");
  {
    // A run with an unusable port seeds the data root and ends, which gives the test a real root
    // to spoil before the second start.
    AppProcess seed(CONSUMER, {{"XDG_DATA_HOME", home.string()}, {"VOKMAR_PORT", "x"}});
    ASSERT_EQ(seed.wait_exit(), 1);
  }
  fs::path root = data_root_under(home);
  ASSERT_FALSE(root.empty());
  // SQLite cannot open a directory as a database file.
  fs::create_directories(root / "vokmar.db");  // the database cannot be opened
  AppProcess p(CONSUMER, {{"XDG_DATA_HOME", home.string()}});
  // Status 3 tells a failed start-up sequence from a port problem, which ends with 1.
  EXPECT_EQ(p.wait_exit(), 3);
  EXPECT_EQ(http_get_status(p.port()), 0u);
  EXPECT_NE(p.out().find("start-up failed"), std::string::npos) << p.out();
  fs::remove_all(home);
}

TEST(ProcessEntryTest, StartUpAndShutdownSequenceRunAroundServing) {
  AppProcess p(CONSUMER);
  ASSERT_TRUE(p.wait_ready()) << p.out() << p.err();
  EXPECT_TRUE(fs::exists(data_root_under(p.data_home()) / "vokmar.db"));
  EXPECT_EQ(p.stop(), 0);
  const std::string out = p.out();
  // stop() has returned by now, so the text also holds the lines written during shutdown.
  auto startup = out.find("api.startup"), listening = out.find("Listening on"),
       shutdown = out.find("api.shutdown");
  ASSERT_NE(startup, std::string::npos) << out;
  ASSERT_NE(shutdown, std::string::npos) << out;
  // `listening` needs no assertion of its own: if the line is missing, npos is the largest value
  // and the comparison with `shutdown` fails.
  EXPECT_LT(startup, listening);
  EXPECT_LT(listening, shutdown);
}

TEST(ProcessEntryTest, PortInUseEndsWithStatusOne) {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor holds it until the end of the test, so
  // the process is certain to find it taken.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  AppProcess p(CONSUMER, {{"VOKMAR_PORT", std::to_string(taken.local_endpoint().port())}});
  EXPECT_EQ(p.wait_exit(), 1);
  const std::string out = p.out();
  auto startup = out.find("api.startup"), failed = out.find("Cannot listen on 127.0.0.1:"),
       shutdown = out.find("api.shutdown");
  ASSERT_NE(failed, std::string::npos) << out;
  // A missing start-up line would be npos and fail here.
  EXPECT_LT(startup, failed);
  EXPECT_LT(failed, shutdown);
  // Needed beside the comparison above, which a missing shutdown line would also satisfy because
  // npos is greater than any position.
  EXPECT_NE(shutdown, std::string::npos);
}

TEST(ProcessEntryTest, TermAndIntStopGracefullyWithIdleConnectionsOpen) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    AppProcess p(CONSUMER);
    ASSERT_TRUE(p.wait_ready()) << p.out() << p.err();
    boost::asio::io_context io;
    // Connected but never sends a request, and stays open while the process is told to stop.
    auto idle = connect_to(io, p.port());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(p.stop(sig), 0);
    // The stop may not wait for the idle client to leave, as that happens only at the end of this
    // iteration.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_NE(p.out().find("http: Stopped"), std::string::npos);
  }
}

TEST(HealthTest, AnswersSixMembersInOrder) {
  for (const char* binary : {CONSUMER, DEV}) {
    SCOPED_TRACE(binary);
    AppProcess p(binary);
    ASSERT_TRUE(p.wait_ready()) << p.out() << p.err();
    auto r = http_get(p.port(), "/api/health");
    EXPECT_EQ(r.status, 200u);
    EXPECT_FALSE(r.has("Cache-Control"));
    auto body = json::parse(r.body).as_object();
    // Boost.JSON objects keep the order in which members were parsed, so comparing the lists
    // checks the order as well as the names.
    std::vector<std::string> keys;
    for (const auto& kv : body) keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "version", "build", "build_date", "build_type",
                                              "dev_build"}));
    EXPECT_EQ(body.at("status"), "ok");
    // True for the developer build and false for the consumer one.
    EXPECT_EQ(body.at("dev_build"), std::string(binary) == DEV);
  }
}

TEST(ApiDescriptionTest, OnlyInTheDeveloperBuild) {
  StaticSite site;
  // All three builds get the same user interface, so their answers differ only by flavour.
  AppProcess dev(DEV, {{"STATIC_DIR", site.site.string()}});
  AppProcess consumer(CONSUMER, {{"STATIC_DIR", site.site.string()}});
  AppProcess unnamed(UNNAMED, {{"STATIC_DIR", site.site.string()}});
  ASSERT_TRUE(dev.wait_ready());
  ASSERT_TRUE(consumer.wait_ready());
  ASSERT_TRUE(unnamed.wait_ready());
  auto description = http_get(dev.port(), "/openapi.json");
  EXPECT_EQ(description.status, 200u);
  auto doc = json::parse(description.body);
  EXPECT_EQ(doc.at("info").at("title"), "ZARN Vokmar API");
  EXPECT_TRUE(doc.at("paths").as_object().contains("/api/health"));
  // Routes that read their body themselves describe it too, with the members a caller can send.
  const struct {
    const char* path;
    const char* content;
    const char* member;
  } described[] = {{"/api/users/sender-accounts/", "application/json", "smtp_password"},
                   {"/api/campaigns/{campaign_id}/upload", "multipart/form-data", "file"},
                   {"/api/campaigns/{campaign_id}/pipeline/start", "application/json", "dry_run"},
                   {"/api/campaigns/{campaign_id}/send/start", "application/json", "override_throttle"}};
  for (const auto& d : described) {
    SCOPED_TRACE(d.path);
    // if_contains gives a null pointer for an unknown path, which the next line reports as a
    // failed assertion.
    const json::value* op = doc.at("paths").as_object().if_contains(d.path);
    ASSERT_TRUE(op && op->as_object().contains("post"));
    const json::value& schema = op->at("post").at("requestBody").at("content").at(d.content).at("schema");
    EXPECT_TRUE(schema.at("properties").as_object().contains(d.member)) << json::serialize(schema);
  }
  for (const char* page : {"/docs", "/redoc"}) {
    auto r = http_get(dev.port(), page);
    EXPECT_EQ(r.status, 200u);
    EXPECT_NE(r.body.find("/api/health"), std::string::npos);
    // Outside the developer build these paths are ordinary front-end paths and fall back to the
    // index page. The body is compared because the fallback also answers 200.
    EXPECT_EQ(http_get(consumer.port(), page).body, INDEX);
    EXPECT_EQ(http_get(unnamed.port(), page).body, INDEX);
  }
  EXPECT_EQ(http_get(consumer.port(), "/openapi.json").body, INDEX);
  EXPECT_EQ(http_get(unnamed.port(), "/openapi.json").body, INDEX);
  // A build packaged without a flavour counts as a consumer build, never as a developer one.
  EXPECT_EQ(json::parse(http_get(unnamed.port(), "/api/health").body).at("dev_build"), false);
}

// A request and its expected answer. A cache_control of std::nullopt means that the header must be
// absent, not that it goes unchecked.
struct StaticCase {
  const char* method;
  const char* target;
  unsigned status;
  std::string body;  // "" = not checked
  std::optional<std::string> cache_control;
};

TEST(StaticFrontEndTest, FallbackAssetsAndCacheHeaders) {
  StaticSite site;
  AppProcess p(CONSUMER, {{"STATIC_DIR", site.site.string()}});
  ASSERT_TRUE(p.wait_ready()) << p.out();
  const std::string revalidate = "no-cache, must-revalidate",
                    immutable = "public, max-age=31536000, immutable";
  // The trailing slash decides who answers: "/assets", "/api" and "/track" are front-end paths and
  // give the index, while "/assets/" belongs to the assets and is a 404. A miss among the assets
  // still carries the immutable cache header.
  const StaticCase cases[] = {
      {"GET", "/", 200, INDEX, revalidate},
      {"GET", "/campaigns/42/drafts", 200, INDEX, revalidate},
      {"GET", "/robots.txt", 200, "robots", revalidate},
      // The API's misses answer as they do without a user interface.
      {"GET", "/api/not-a-route", 401, "", std::nullopt},  // a data path: closed without a session
      {"GET", "/api/device/wipe", 405, R"({"detail":"Method Not Allowed"})", std::nullopt},
      {"GET", "/track/x", 404, R"({"detail":"Not Found"})", std::nullopt},
      // The tracking endpoints answer with their own headers, which the front end's cache rule leaves alone.
      {"GET", "/track/open/abc.gif", 200, "", "no-store, no-cache, must-revalidate"},
      {"GET", "/track/optout", 404, R"({"detail":"Not Found"})", std::nullopt},
      {"GET", "/track", 200, INDEX, revalidate},
      {"GET", "/api", 200, INDEX, revalidate},
      {"GET", "/assets/app-1a2b.js", 200, "console.log(1)", immutable},
      {"GET", "/assets/missing.js", 404, R"({"detail":"Not Found"})", immutable},
      {"GET", "/assets/", 404, R"({"detail":"Not Found"})", immutable},
      {"GET", "/assets", 200, INDEX, revalidate},
      {"HEAD", "/", 200, "", revalidate},
  };
  for (const StaticCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto r = http_request(p.port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    if (c.cache_control) {
      EXPECT_EQ(r.header("Cache-Control"), *c.cache_control);
    } else {
      EXPECT_FALSE(r.has("Cache-Control"));
    }
  }
  auto asset = http_get(p.port(), "/assets/app-1a2b.js");
  EXPECT_EQ(asset.header("Content-Type"), "text/javascript; charset=utf-8");
  ASSERT_TRUE(asset.has("ETag"));
  ASSERT_TRUE(asset.has("Last-Modified"));
  // A client that returns either validator is told that its copy is still current; the last
  // request, with a tag that does not match, gets the file again.
  EXPECT_EQ(http_get(p.port(), "/assets/app-1a2b.js", {{"If-None-Match", asset.header("ETag")}}).status,
            304u);
  EXPECT_EQ(http_get(p.port(), "/assets/app-1a2b.js", {{"If-Modified-Since", asset.header("Last-Modified")}})
                .status,
            304u);
  EXPECT_EQ(http_get(p.port(), "/assets/app-1a2b.js", {{"If-None-Match", "\"other\""}}).status, 200u);
}

TEST(StaticFrontEndTest, NeverServesAFileOutsideTheStaticDirectory) {
  StaticSite site;
  AppProcess p(CONSUMER, {{"STATIC_DIR", site.site.string()}});
  ASSERT_TRUE(p.wait_ready());
  // The targets climb with plain and percent-encoded dots, name absolute paths, follow symbolic
  // links out of the site and hide a NUL byte in a name.
  for (const char* target :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/%2E%2E/%2E%2E/etc/passwd", "//etc/passwd",
        "/%2Fetc%2Fpasswd", "/link-out.txt", "/a/../../secret.txt", "/assets/../../secret.txt",
        "/assets/%2e%2e/%2e%2e/secret.txt", "/assets/link-out.js", "/index.html%00.txt"}) {
    SCOPED_TRACE(target);
    // The request is written out by hand so that the target goes into the request line exactly as
    // listed.
    auto r = http_raw(
        p.port(), std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // 403 is not accepted, so a request turned away by the Host check cannot pass for a path that
    // was handled.
    EXPECT_TRUE(r.status == 200 || r.status == 404 || r.status == 400) << r.status;
    EXPECT_EQ(r.body.find(SECRET), std::string::npos);
    // /etc/passwd normally has an entry starting with this text.
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
    // A 200 is allowed only as the fallback page, never as some other file's content.
    if (r.status == 200) {
      EXPECT_EQ(r.body, INDEX);
    }
  }
}

TEST(StaticFrontEndTest, WithoutAStaticDirectoryOnlyTheApiAnswers) {
  // Unset, empty, and naming a directory that does not exist: all three must behave alike and log
  // the same line.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("/nonexistent/ui")}) {
    SCOPED_TRACE(value.value_or("<unset>"));
    AppProcess p(CONSUMER, {{"STATIC_DIR", value}});
    ASSERT_TRUE(p.wait_ready());
    for (const char* target : {"/", "/assets/app.js"}) {
      auto r = http_get(p.port(), target);
      EXPECT_EQ(r.status, 404u);
      EXPECT_EQ(r.body, R"({"detail":"Not Found"})");
    }
    EXPECT_EQ(http_get(p.port(), "/api/nothing").status, 401u);  // data paths need a session first
    EXPECT_NE(p.out().find("api.static_dir_missing"), std::string::npos);
  }
}

TEST(StaticFrontEndTest, AnEmptyDirectoryServesOnlyTheApi) {
  auto empty = make_temp_dir("empty-ui");
  AppProcess p(CONSUMER, {{"STATIC_DIR", empty.string()}});
  ASSERT_TRUE(p.wait_ready());
  for (const char* target : {"/", "/campaigns/1"}) {
    SCOPED_TRACE(target);
    auto r = http_get(p.port(), target);
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.body, R"({"detail":"Not Found"})");
  }
  EXPECT_EQ(http_get(p.port(), "/api/nothing").status, 401u);  // data paths need a session first
  EXPECT_EQ(http_get(p.port(), "/api/health").status, 200u);
  EXPECT_EQ(p.stop(), 0);
  // Read after the stop, so that a handler's exception would already be in the output.
  EXPECT_EQ(p.out().find("Exception in the handler"), std::string::npos) << p.out();
  fs::remove_all(empty);
}

TEST(StaticFrontEndTest, MissingIndexIsAServerError) {
  StaticSite site;
  // The other files stay. That sets this case apart from the empty directory above, where a page
  // is a 404 and not a server error.
  fs::remove(site.site / "index.html");
  AppProcess p(CONSUMER, {{"STATIC_DIR", site.site.string()}});
  ASSERT_TRUE(p.wait_ready());
  EXPECT_EQ(http_get(p.port(), "/some/page").status, 500u);
  EXPECT_EQ(http_get(p.port(), "/robots.txt").status, 200u);
}

TEST(CrossOriginTest, PreflightsAndSimpleRequests) {
  AppProcess p(CONSUMER);
  ASSERT_TRUE(p.wait_ready());
  const std::string listed = "http://localhost:5173";
  // A preflight asks on behalf of a POST; the answer repeats the origin and the requested header,
  // and allows credentials.
  auto ok = http_request(p.port(), "OPTIONS", "/api/health",
                         {{"Origin", listed},
                          {"Access-Control-Request-Method", "POST"},
                          {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), listed);
  EXPECT_EQ(ok.header("Access-Control-Allow-Credentials"), "true");
  EXPECT_NE(ok.header("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  EXPECT_EQ(ok.header("Access-Control-Allow-Headers"), "content-type");

  auto refused = http_request(p.port(), "OPTIONS", "/api/health",
                              {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_GE(refused.status, 400u);
  EXPECT_FALSE(refused.has("Access-Control-Allow-Origin"));

  EXPECT_EQ(http_get(p.port(), "/api/health", {{"Origin", listed}}).header("Access-Control-Allow-Origin"),
            listed);
  // For a simple request the refusal consists of the missing header: the browser then withholds
  // the answer from the foreign page.
  EXPECT_FALSE(http_get(p.port(), "/api/health", {{"Origin", "http://evil.example"}})
                   .has("Access-Control-Allow-Origin"));
  // Both values are on the list, yet a repeated Origin gets no permission.
  auto twice = http_request(p.port(), "OPTIONS", "/api/health",
                            {{"Origin", listed}, {"Origin", listed}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_FALSE(twice.has("Access-Control-Allow-Origin"));
}

TEST(LoopbackGuardTest, HostAndOriginChecks) {
  StaticSite site;
  AppProcess p(CONSUMER, {{"STATIC_DIR", site.site.string()}});
  ASSERT_TRUE(p.wait_ready());
  const std::string port = std::to_string(p.port());
  struct Case {
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  };
  // A 405 here means that the request passed the guard and reached routing, which has no such
  // method for this path; a 403 comes from the guard. With a single foreign Origin a GET is still
  // served while a POST is refused, but a foreign Host is refused for a GET too.
  const Case cases[] = {
      {"GET", "/api/health", {{"Host", "evil.example:" + port}}, 403},
      {"GET", "/api/health", {{"Host", "127.0.0.1.evil.example:" + port}}, 403},
      {"GET", "/api/health", {{"Host", "127.0.0.1:1"}}, 403},
      {"GET", "/api/health", {{"Host", "localhost:" + port}}, 200},
      {"GET", "/api/health", {{"Host", "[::1]:" + port}}, 200},
      {"GET", "/api/health", {{"Origin", "http://evil.example"}}, 200},
      {"GET", "/track/open/x.gif", {{"Host", "tracking.example.com"}}, 200},  // recipients reach /track whatever the Host
      {"POST", "/api/health", {{"Origin", "http://evil.example"}}, 403},
      {"DELETE", "/api/health", {{"Origin", "null"}}, 403},
      {"PUT", "/api/health", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"POST", "/api/health", {{"Origin", "http://127.0.0.1:" + port}}, 405},
      {"PATCH", "/api/health", {{"Origin", "http://localhost:5173"}}, 405},
      {"POST", "/api/health", {}, 405},
      // Only the server's own origins exactly, not every loopback address.
      {"POST", "/api/health", {{"Origin", "http://127.0.0.2:" + port}}, 403},
      {"POST", "/api/health", {{"Origin", "http://127.0.0.1.:" + port}}, 403},
      {"POST", "/api/health", {{"Origin", "http://localhost:" + port}}, 405},
      {"POST", "/api/health", {{"Origin", "http://[::1]:" + port}}, 405},
      // A repeated Origin is refused whichever comes first.
      {"POST", "/api/health", {{"Origin", "http://127.0.0.1:" + port}, {"Origin", "http://evil.example"}}, 403},
      {"GET", "/api/health", {{"Origin", "http://localhost:5173"}, {"Origin", "http://localhost:5173"}}, 403},
  };
  for (const Case& c : cases) {
    // The first header's value is added because many cases share method and target.
    SCOPED_TRACE(std::string(c.method) + " " + c.target +
                 (c.headers.empty() ? "" : " " + c.headers[0].second));
    auto r = http_request(p.port(), c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    // A refusal has the same JSON shape as the API's other errors.
    if (c.status == 403) {
      EXPECT_TRUE(json::parse(r.body).at("detail").is_string());
    }
  }
}

}  // namespace
}  // namespace vokmar::testing
