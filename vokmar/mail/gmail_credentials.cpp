#include "vokmar/mail/gmail_credentials.h"

#include <cstdlib>
#include <mutex>

#include "vokmar/config/settings.h"
#include "vokmar/core/log/log.h"
#include "vokmar/core/log/redaction.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/security/errors.h"
#include "vokmar/security/secrets.h"

namespace vokmar::mail {

namespace log = core::log;
using core::mail::TestConnectionResult;

namespace {

std::optional<std::string> decrypt_stored(const std::optional<std::string>& ciphertext) {
  if (!ciphertext || ciphertext->empty()) return std::nullopt;
  return security::decrypt_secret(*ciphertext);
}

TestConnectionResult failed(std::string_view code, std::string message) {
  return TestConnectionResult{.success = false, .error_code = std::string(code), .error_message = std::move(message)};
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

struct FunctionTable {
  std::mutex mu;
  GmailAdapterFunctions functions;
};

FunctionTable& table() {
  static FunctionTable t;
  return t;
}

// The token columns, as one value to compare and copy.
struct TokenColumns {
  std::optional<std::string> ciphertext;
  std::optional<std::string> key_id;
  std::optional<core::DateTime> expires_at;
  bool operator==(const TokenColumns&) const = default;
  static TokenColumns of(const SenderAccount& a) {
    return {a.gmail_access_token_encrypted, a.gmail_access_token_key_id, a.gmail_token_expires_at};
  }
  void apply(SenderAccount& a) const {
    a.gmail_access_token_encrypted = ciphertext;
    a.gmail_access_token_key_id = key_id;
    a.gmail_token_expires_at = expires_at;
  }
};

}  // namespace

OAuthCredentials _build_credentials(const SenderAccount& account) {
  const Settings& settings = get_settings();
  OAuthCredentials c;
  c.refresh_token = decrypt_stored(account.gmail_refresh_token_encrypted);
  c.token = decrypt_stored(account.gmail_access_token_encrypted);
  c.token_uri = std::string(GMAIL_TOKEN_URI);
  c.client_id = settings.gmail_client_id;
  c.client_secret = settings.gmail_client_secret;
  c.scopes.assign(GMAIL_SCOPES.begin(), GMAIL_SCOPES.end());
  return c;
}

void _persist_refreshed_token(SenderAccount& account, const OAuthCredentials& credentials) {
  const bool has_token = credentials.token && !credentials.token->empty();
  if (has_token && account.gmail_access_token_encrypted && !account.gmail_access_token_encrypted->empty()) {
    try {
      if (security::decrypt_secret(*account.gmail_access_token_encrypted) == *credentials.token) return;
    } catch (...) {
      // A stored token that does not open is replaced below.
    }
  }
  if (has_token) {
    security::SealedSecret sealed = security::encrypt_secret_with_key_id(*credentials.token);
    account.gmail_access_token_encrypted = std::move(sealed.ciphertext);
    account.gmail_access_token_key_id = std::move(sealed.key_id);
  }
  if (credentials.expiry) account.gmail_token_expires_at = core::ensure_utc(*credentials.expiry);
}

TestConnectionResult _classify_gmail_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const security::KeystoreError&) {
    return failed(core::mail::ERR_AUTH_FAILED, GMAIL_RECONNECT_MESSAGE);
  } catch (...) {
  }
  const std::string msg = core::mail::failure_text(error);
  const std::string lower = core::text::lower(msg);
  if (contains(lower, "refresherror") || contains(lower, "invalid_grant"))
    return failed(core::mail::ERR_TOKEN_EXPIRED, msg);
  if (contains(msg, "401") || contains(msg, "403") || contains(lower, "unauthorized"))
    return failed(core::mail::ERR_AUTH_FAILED, msg);
  if (contains(msg, "503") || contains(msg, "500") || contains(msg, "502") || contains(lower, "timeout"))
    return failed(core::mail::ERR_CONNECT_FAILED, msg);
  return failed(core::mail::ERR_UNKNOWN, msg);
}

GmailAdapterFunctions gmail_adapter_functions() {
  std::lock_guard lock(table().mu);
  return table().functions;
}

void set_gmail_adapter_functions(GmailAdapterFunctions functions) {
  std::lock_guard lock(table().mu);
  table().functions = std::move(functions);
}

GmailHttp gmail_http_from(bool dev_build, const char* api_url, const char* token_url) {
  GmailHttp http;
  if (!dev_build) return http;
  if (api_url && *api_url) http.api_base_url = api_url;
  if (token_url && *token_url) http.token_url = std::string(token_url);
  return http;
}

GmailHttp gmail_http_for_this_process() {
  return gmail_http_from(is_dev_build(), std::getenv("VOKMAR_TEST_GMAIL_API_URL"),
                         std::getenv("VOKMAR_TEST_GMAIL_TOKEN_URL"));
}

core::mail::AccountView account_view(const SenderAccount& a) {
  return core::mail::AccountView{
      .mailbox_email = *a.mailbox_email,
      .display_name = *a.display_name,
      .smtp_host = a.smtp_host,
      .smtp_port = a.smtp_port,
      .smtp_use_ssl = a.smtp_use_ssl.value_or(false),
      .smtp_use_tls = a.smtp_use_tls.value_or(true),
      .smtp_username = a.smtp_username,
      .smtp_password_encrypted = a.smtp_password_encrypted,
      .imap_host = a.imap_host,
      .imap_port = a.imap_port,
      .gmail_refresh_token_encrypted = a.gmail_refresh_token_encrypted,
  };
}

GmailPorts gmail_ports(std::shared_ptr<void> keep, SenderAccount* row, std::mutex* mu) {
  GmailPorts ports;
  ports.build_credentials = [keep, row, mu] {
    SenderAccount snapshot;
    {
      std::lock_guard lock(*mu);
      snapshot = *row;
    }
    return gmail_adapter_functions().build_credentials(snapshot);
  };
  ports.persist_refreshed_token = [keep, row, mu](const OAuthCredentials& credentials) {
    auto persist = gmail_adapter_functions().persist_refreshed_token;
    std::lock_guard lock(*mu);
    persist(*row, credentials);
  };
  ports.classify_error = [](const std::exception_ptr& error) {
    return gmail_adapter_functions().classify_error(error);
  };
  ports.oauth_config = [] {
    const Settings& s = get_settings();
    return std::pair<std::string, std::string>(s.gmail_client_id, s.gmail_client_secret);
  };
  ports.keep_renewed_token = [keep, row, mu](const OAuthCredentials& credentials) {
    std::string account_id;
    {
      std::lock_guard lock(*mu);
      account_id = row->id;
    }
    try {
      auto persist = gmail_adapter_functions().persist_refreshed_token;
      std::optional<TokenColumns> stored = db::session_scope([&](db::Session& s) -> std::optional<TokenColumns> {
        std::optional<SenderAccount> fresh = s.get<SenderAccount>(account_id);
        if (!fresh) return std::nullopt;
        const TokenColumns before = TokenColumns::of(*fresh);
        persist(*fresh, credentials);
        const TokenColumns after = TokenColumns::of(*fresh);
        if (after != before) s.update(*fresh);
        return after;
      });
      if (stored) {
        std::lock_guard lock(*mu);
        stored->apply(*row);
      }
    } catch (const std::exception& e) {
      log::warning("gmail.token_persist_failed",
                   {{"account_id", account_id},
                    {"error", core::log::redaction::redact_emails(core::mail::failure_text(e))}});
    } catch (...) {
      log::warning("gmail.token_persist_failed", {{"account_id", account_id}});
    }
  };
  return ports;
}


}  // namespace vokmar::mail
