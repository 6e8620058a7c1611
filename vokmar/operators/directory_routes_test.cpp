// The operators directory's own checks: the translation of the account service's errors, the
// membership id, the page bounds and the strict update body.
#include "vokmar/operators/directory_routes.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "vokmar/http/json_body.h"

namespace vokmar::operators {
namespace {

namespace json = boost::json;
using namespace account;

// The lambdas throw concrete classes that share the base SessionError, so map_cloud_error has to
// tell them apart by dynamic type. The text "x" given to the constructors is absent from the
// expected details: an error's own message does not reach the answer.
TEST(DirectoryErrorMap, FirstMatchingRowWins) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    unsigned status;
    const char* detail;
  };
  // A wait of 30 is spelled out, and an explicit 0 still is; the retry sentence disappears when no
  // wait was given, so absent and zero must stay distinct. An invalid token gives 401, while a
  // missing session and an expired refresh token fall in with the outages at 503.
  const Case cases[] = {
      {"rate_limited_wait", [] { throw RateLimitedError("x", 30); }, 429, "Troppe richieste. Riprova fra 30s."},
      {"rate_limited_zero", [] { throw RateLimitedError("x", 0); }, 429, "Troppe richieste. Riprova fra 0s."},
      {"rate_limited_bare", [] { throw RateLimitedError("x"); }, 429, "Troppe richieste."},
      {"exists", [] { throw AccountExistsError("x"); }, 409, "Esiste già un operatore con questa email."},
      {"owner", [] { throw OwnerProtectedError("x"); }, 403,
       "Il proprietario dell'organizzazione si gestisce dalla console di ZARN."},
      {"self", [] { throw SelfTargetForbiddenError("x"); }, 403, "Non puoi sospendere o rimuovere te stesso."},
      {"forbidden", [] { throw ForbiddenError("x"); }, 403,
       "Questa azione richiede un ruolo amministratore (owner o admin)."},
      {"suspended", [] { throw AccountSuspendedError("x"); }, 403, "Account o organizzazione sospesi."},
      {"not_found", [] { throw MembershipNotFoundError("x"); }, 404, "Operatore non trovato."},
      {"validation", [] { throw BackendValidationError("x"); }, 400, "Richiesta non valida."},
      {"invalid_token", [] { throw InvalidSessionTokenError("x"); }, 401,
       "Sessione non valida. Effettua di nuovo il login."},
      {"outage", [] { throw CloudBackendError("x"); }, 503, "Servizio non disponibile. Riprova più tardi."},
      {"unexpected_code", [] { throw UnexpectedClientError("x"); }, 503, "Servizio non disponibile. Riprova più tardi."},
      {"no_session", [] { throw NoSessionError("x"); }, 503, "Servizio non disponibile. Riprova più tardi."},
      {"expired_refresh", [] { throw ExpiredRefreshTokenError("x"); }, 503,
       "Servizio non disponibile. Riprova più tardi."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
    } catch (const SessionError& e) {
      // Catching by const reference keeps the derived type; a copy into SessionError would lose
      // what the mapping looks at.
      http::HttpError answer = map_cloud_error(e);
      EXPECT_EQ(answer.status(), c.status);
      EXPECT_EQ(answer.detail(), json::value(c.detail));
    }
  }
}

TEST(MembershipId, LettersDigitsUnderscoresAndHyphensOnly) {
  for (const char* ok : {"m", "abc-DEF_123", "-", "_"}) EXPECT_NO_THROW(validate_membership_id(ok)) << ok;
  // The check covers the whole text: "a\n" fails on its last character alone. The bytes \xc3\xa0
  // are one letter in UTF-8, but not an ASCII one.
  for (const char* bad : {"", "a.b", "a b", "a\n", "a/b", "\xc3\xa0", "a%2F", "a@b"})
    EXPECT_THROW(validate_membership_id(bad), http::RequestValidationError) << bad;
}

http::RequestContext with_query(http::QueryParams query) {
  return http::RequestContext(http::HttpRequest{}, "/api/operators", std::move(query));
}

TEST(DirectoryPage, DefaultsAndBounds) {
  struct Case {
    const char* name;
    http::QueryParams query;
    std::optional<Page> expected;  // none: 422
  };
  // The limit runs from 1 to 200 and the offset starts at 0. A missing parameter takes its default
  // on its own, so limit 1 without an offset gives Page{1, 0}. Present but empty is an error, not
  // a default. The twenty nines exceed a 64-bit integer and must be refused rather than wrapped or
  // clamped.
  const Case cases[] = {
      {"defaults", {}, Page{50, 0}},
      {"largest", {{"limit", "200"}, {"offset", "7"}}, Page{200, 7}},
      {"smallest", {{"limit", "1"}}, Page{1, 0}},
      {"plus_sign", {{"limit", "+5"}}, Page{5, 0}},
      {"limit_zero", {{"limit", "0"}}, std::nullopt},
      {"limit_too_big", {{"limit", "201"}}, std::nullopt},
      {"offset_negative", {{"offset", "-1"}}, std::nullopt},
      {"limit_empty", {{"limit", ""}}, std::nullopt},
      {"limit_text", {{"limit", "ten"}}, std::nullopt},
      {"limit_fraction", {{"limit", "1.5"}}, std::nullopt},
      {"limit_huge", {{"limit", "99999999999999999999"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::RequestContext ctx = with_query(c.query);
    if (c.expected) {
      Page p = read_page(ctx);
      EXPECT_EQ(p.limit, c.expected->limit);
      EXPECT_EQ(p.offset, c.expected->offset);
    } else {
      EXPECT_THROW(read_page(ctx), http::RequestValidationError);
    }
  }
}

TEST(MemberUpdateBody, ExactValuesAndNoOtherMembers) {
  struct Case {
    const char* name;
    const char* body;
    bool valid;
    // Compared for valid bodies alone; the {} in the refused rows is filler.
    std::optional<std::string> role, status;
  };
  // A null member counts as absent, but an unknown name is refused even when its value is null.
  // Matching is exact, so "Active" fails where "active" passes, and "owner" is not accepted as a
  // role here.
  const Case cases[] = {
      {"empty", "{}", true, std::nullopt, std::nullopt},
      {"both", R"({"role": "admin", "status": "suspended"})", true, "admin", "suspended"},
      {"member_active", R"({"role": "member", "status": "active"})", true, "member", "active"},
      {"nulls", R"({"role": null, "status": null})", true, std::nullopt, std::nullopt},
      {"owner", R"({"role": "owner"})", false, {}, {}},
      {"case", R"({"status": "Active"})", false, {}, {}},
      {"not_text", R"({"role": 1})", false, {}, {}},
      {"extra", R"({"role": "admin", "email": "x"})", false, {}, {}},
      {"extra_null", R"({"nickname": null})", false, {}, {}},
      {"array", "[]", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.valid) {
      MemberUpdate u = read_member_update(json::parse(c.body));
      EXPECT_EQ(u.role, c.role);
      EXPECT_EQ(u.status, c.status);
    } else {
      // The refused bodies are still well-formed JSON, so the exception has to come from
      // read_member_update and not from the parser.
      EXPECT_THROW(read_member_update(json::parse(c.body)), http::RequestValidationError);
    }
  }
}

}  // namespace
}  // namespace vokmar::operators
