/*
 * Tests how a chat route is chosen and how a request becomes an HTTP call. The route tests check
 * the address, kind and attribution headers of routes built from a base URL or from Settings; the
 * call tests pass such routes with a ChatRequest to chat_http_call() and look at what would be
 * sent. Headers are compared as ordered lists, so an added, missing or moved header fails.
 */
#include "vokmar/llm/route.h"

#include <gtest/gtest.h>

namespace vokmar::llm {
namespace {

// Keeps order and duplicates, so comparing the result also checks the order of the headers.
std::vector<std::string> names(const HeaderList& headers) {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.first);
  return out;
}

TEST(ChatRoute, AddressesOfBothRoutesIgnoreTrailingSlashes) {
  EXPECT_EQ(gateway_route("https://cloud.example").url, "https://cloud.example/v1/ai/chat/completions");
  EXPECT_EQ(gateway_route("https://cloud.example//").url, "https://cloud.example/v1/ai/chat/completions");
  EXPECT_EQ(direct_route("https://openrouter.ai/api/v1/", "k", "", "").url,
            "https://openrouter.ai/api/v1/chat/completions");
}

TEST(ChatRoute, SettingsChooseTheRoute) {
  Settings s;
  s.cloud_base_url = "https://cloud.example/";
  s.llm_provider_api_key = "";
  ChatRoute g = route_from_settings(s);
  EXPECT_EQ(g.kind, core::llm::LLMRoute::gateway);
  EXPECT_EQ(g.url, "https://cloud.example/v1/ai/chat/completions");
  EXPECT_TRUE(g.api_key.empty());
  // cloud_base_url is still set from the first half, so a non-empty personal key alone is enough
  // to switch from the gateway to the direct route.
  s.llm_provider_api_key = "sk-personal";
  s.llm_provider_url = "https://llm.example/v1";
  ChatRoute d = route_from_settings(s);
  EXPECT_EQ(d.kind, core::llm::LLMRoute::direct);
  EXPECT_EQ(d.url, "https://llm.example/v1/chat/completions");
  EXPECT_EQ(d.api_key, "sk-personal");
  EXPECT_TRUE(d.attribution.empty()) << "attribution only towards OpenRouter";
}

TEST(ChatRoute, AttributionHeadersOnlyForOpenRouterAndOnlyWhenSet) {
  struct Case {
    std::string url, referer, title;
    std::vector<std::string> headers;
  };
  // The host decides, whatever its letter case: a subdomain such as eu.openrouter.ai counts, but
  // the name in the path or as the tail of another word, as in notopenrouter.ai, does not.
  const std::vector<Case> cases = {
      {"https://openrouter.ai/api/v1", "https://site.example", "Titolo", {"HTTP-Referer", "X-Title"}},
      {"https://OpenRouter.AI/api/v1", "", "Titolo", {"X-Title"}},
      {"https://eu.openrouter.ai/api/v1", "https://site.example", "", {"HTTP-Referer"}},
      {"https://llm.example/openrouter.ai/v1", "https://site.example", "Titolo", {}},
      {"https://notopenrouter.ai/v1", "https://site.example", "Titolo", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names(direct_route(c.url, "k", c.referer, c.title).attribution), c.headers) << c.url;
}

TEST(ChatHttpCall, GatewaySendsTagsOnlyWhenSet) {
  core::llm::ChatRequest r;
  r.system = "S";
  r.user = "U";
  r.purpose = "initial_generation";
  r.unit_key = "camp:pros";
  ChatHttpCall call = chat_http_call(gateway_route("https://cloud.example"), r, "m", "tok");
  EXPECT_EQ(call.url, "https://cloud.example/v1/ai/chat/completions");
  EXPECT_EQ(call.headers, (HeaderList{{"Authorization", "Bearer tok"},
                                      {"Content-Type", "application/json"},
                                      {"X-Vokmar-Purpose", "initial_generation"},
                                      {"X-Vokmar-Unit-Key", "camp:pros"}}));
  // An absent purpose and an empty unit key must both leave their header out, not send it empty.
  r.purpose.reset();
  r.unit_key = "";
  call = chat_http_call(gateway_route("https://cloud.example"), r, "m", "tok");
  EXPECT_EQ(names(call.headers), (std::vector<std::string>{"Authorization", "Content-Type"}));
}

TEST(ChatHttpCall, DirectNeverSendsTagsButSendsAttribution) {
  core::llm::ChatRequest r;
  // Both tags are set, so the exact header list below shows that the direct route drops them.
  r.purpose = "research";
  r.unit_key = "u";
  ChatHttpCall call = chat_http_call(
      direct_route("https://openrouter.ai/api/v1", "sk", "https://r.example", "T"), r, "m", "sk");
  EXPECT_EQ(call.headers, (HeaderList{{"Authorization", "Bearer sk"},
                                      {"Content-Type", "application/json"},
                                      {"HTTP-Referer", "https://r.example"},
                                      {"X-Title", "T"}}));
  // rfind() with position 0 can match only at the start, so this is a prefix test: model comes
  // first in the body, then the messages.
  EXPECT_EQ(call.body.rfind(R"({"model":"m","messages":)", 0), 0u);
}

}  // namespace
}  // namespace vokmar::llm
