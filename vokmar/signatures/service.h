#pragma once
// Operators' signatures: the rich HTML and plain-text pair kept on the user row, the signature
// images (one file under uploads/signatures/ and one signature_image row each), the built-in
// default signature with its picture, and the signature of a send run with its images inline.
//
// Operator signatures are rich text (bold, italic, underline, links, an inline logo) with a
// plain-text fallback. The HTML is cleaned before it is stored; at send time its images travel
// as multipart/related parts referenced through "cid:".
//
// Every call is blocking and opens its own unit of work; none keeps state in memory, so calls may
// run on any thread at once.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vokmar/core/errors.h"
#include "vokmar/core/mail/records.h"
#include "vokmar/models/profiles.h"

namespace vokmar::signatures {

// Types accepted for signature images, in ascending order (the upload route names them so).
inline constexpr std::array<std::string_view, 3> ALLOWED_IMAGE_TYPES = {"image/gif", "image/jpeg", "image/png"};
// Largest accepted image.
inline constexpr std::uint64_t MAX_IMAGE_BYTES = 200 * 1024;

// Where the signature API serves the default picture; its source in the default signature HTML.
inline constexpr std::string_view DEFAULT_SIGNATURE_IMAGE_URL = "/api/signature/default-image";
// The Content-ID under which the default picture travels in outgoing mail.
inline constexpr std::string_view DEFAULT_SIGNATURE_CID = "vokmar-default-signature@vokmar";
// Alt text of the default picture and the whole plain default signature (em dash, middle dot).
inline constexpr std::string_view DEFAULT_SIGNATURE_ALT =
    "Vokmar \xe2\x80\x94 Mailing System \xc2\xb7 by ZARN Technologies";

// Where signature HTML refers to an uploaded image: IMAGE_URL_PREFIX + id + IMAGE_URL_SUFFIX.
inline constexpr std::string_view IMAGE_URL_PREFIX = "/api/signature/images/";
inline constexpr std::string_view IMAGE_URL_SUFFIX = "/raw";

// save_signature for an id that matches no operator: "Utente <id> non trovato".
VOKMAR_DECLARE_ERROR(UserNotFoundError, core::ValueError);

bool is_allowed_image_type(std::string_view mime_type) noexcept;

// The picture of the default signature among the program's resources:
// signatures/assets/default-signature.png under the resource root.
std::filesystem::path default_signature_image_path();
// Tests only: makes default_signature_image_path() answer `path` (none: the resource again).
void override_default_signature_image_path_for_testing(std::optional<std::filesystem::path> path);

// <p><img src="/api/signature/default-image" alt="<DEFAULT_SIGNATURE_ALT>" width="360"></p>
std::string default_signature_html();
// DEFAULT_SIGNATURE_ALT.
std::string default_signature_text();

// uploads/signatures, created with its parents when missing.
std::filesystem::path signatures_dir();

// (signature_html, signature_text) of the operator, each empty when not set; both empty when no
// operator has the id. As stored: nothing rewritten.
std::pair<std::string, std::string> get_signature(const std::string& user_id);

// Cleans the HTML (result not trimmed, blank gives ""), trims the text, then replaces both columns
// of the operator; returns the stored pair. UserNotFoundError when no operator has the id (then
// nothing is written). Logs "signature.saved".
std::pair<std::string, std::string> save_signature(const std::string& user_id, std::string_view html,
                                                   std::string_view text);

// The images whose user_id equals the id, in the database's order.
std::vector<models::SignatureImage> list_images(const std::string& user_id);

// Writes the bytes to signatures/<id>.<subtype> and inserts the row (a fresh Content-ID
// "sig-" + 32 hex digits + "@vokmar", drawn apart from the id; width and height null). Checks
// neither type nor size. When the insert fails, the file it wrote is removed again and the error
// reaches the caller. Logs "signature.image_created".
models::SignatureImage create_image(const std::string& user_id, std::string_view content, std::string_view mime_type,
                                    std::string_view alt_text = "");

std::optional<models::SignatureImage> get_image(const std::string& image_id);
// The first row whose cid equals the text exactly; none for "" without a query.
std::optional<models::SignatureImage> get_image_by_cid(const std::string& cid);

// Deletes the row, then its file; false when there is no such row. A file already missing is no
// error; a file that cannot be removed once the row is gone is logged
// ("signature.image_file_not_removed") and the deletion still counts. Logs
// "signature.image_deleted".
bool delete_image(const std::string& image_id);

// The signature of the mails of one send run.
struct ResolvedSignature {
  std::string html;  // every resolvable image reference rewritten to "cid:" + Content-ID
  std::string text;
  // Each Content-ID once: uploaded images in order of first reference, then the default picture.
  std::vector<core::mail::InlineImage> inline_images;
};

// The campaign's signature (HTML first, then text), else the operator's (`user_id`, "" for none);
// a blank value counts as empty and no default is substituted. The chosen HTML is used as stored.
// Without explicit text, the text is derived from the stored HTML. One read-only unit of work;
// missing rows and files leave their part out, other errors propagate.
ResolvedSignature resolve_signature_for_send(const std::optional<std::string>& campaign_signature_html,
                                             const std::optional<std::string>& campaign_signature_text,
                                             const std::string& user_id = "");

}  // namespace vokmar::signatures
