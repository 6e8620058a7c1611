// The signature of a send run: the campaign's own, else the mailbox owner's, with its image
// references turned into inline parts.
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "vokmar/config/paths.h"
#include "vokmar/core/mail/html.h"
#include "vokmar/core/text/html_unescape.h"
#include "vokmar/core/text/regex.h"
#include "vokmar/core/text/text.h"
#include "vokmar/db/engine.h"
#include "vokmar/files/contained_path.h"
#include "vokmar/models/users.h"
#include "vokmar/signatures/service.h"

namespace vokmar::signatures {

namespace fs = std::filesystem;
namespace regex = core::text::regex;
using core::mail::InlineImage;

namespace {

// A reference to an uploaded image, as the signature API serves it to the editor; group 1 is
// the image id. Case-sensitive.
const regex::Regex& image_url_re() {
  static const regex::Regex re(R"(/api/signature/images/([A-Za-z0-9\-]+)/raw)");
  return re;
}
const regex::Regex& tag_re() {
  static const regex::Regex re("<[^>]+>");
  return re;
}
const regex::Regex& br_re() {
  static const regex::Regex re(R"(<br\s*/?>)", regex::kIgnoreCase);
  return re;
}
const regex::Regex& p_end_re() {
  static const regex::Regex re(R"(</p\s*>)", regex::kIgnoreCase);
  return re;
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw core::OSError("cannot read a signature image file");
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw core::OSError("cannot read a signature image file");
  return out;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string_view subtype_of(std::string_view mime_type) {
  const auto slash = mime_type.rfind('/');
  return slash == std::string_view::npos ? mime_type : mime_type.substr(slash + 1);
}

std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + what.size();
  }
  out.append(text.substr(from));
  return out;
}

struct InlineCollector {
  db::Session& session;
  std::vector<InlineImage> images;
  std::set<std::string> seen;

  // One reference to an uploaded image: "cid:" + its Content-ID when its row and file exist,
  // otherwise the reference unchanged. Each image is read and attached once.
  std::string to_cid(const regex::Match& m) {
    const auto row = session.get<models::SignatureImage>(m.group(1));
    if (!row) return std::string(m.group(0));
    const auto file = files::resolve_inside(paths::uploads_dir(), row->file_path.get());
    if (!file) return std::string(m.group(0));
    const std::string& cid = row->cid.get();
    if (seen.insert(cid).second)
      images.push_back(InlineImage{.cid = cid,
                                   .content = read_whole(*file),
                                   .mime_subtype = std::string(subtype_of(row->mime_type.get()))});
    return "cid:" + cid;
  }

  // The default picture: attached once when the HTML refers to it and the resource exists.
  std::string inline_default_image(std::string html) {
    if (html.find(DEFAULT_SIGNATURE_IMAGE_URL) == std::string::npos) return html;
    const std::string cid(DEFAULT_SIGNATURE_CID);
    if (!seen.contains(cid)) {
      const fs::path resource = default_signature_image_path();
      if (!is_file(resource)) return html;
      seen.insert(cid);
      images.push_back(InlineImage{.cid = cid, .content = read_whole(resource), .mime_subtype = "png"});
    }
    return replace_all(html, DEFAULT_SIGNATURE_IMAGE_URL, "cid:" + cid);
  }
};

// The HTML with its image references rewritten, and the images to attach.
std::pair<std::string, std::vector<InlineImage>> resolve_inline_images(db::Session& session, std::string_view html) {
  InlineCollector collector{.session = session, .images = {}, .seen = {}};
  std::string rewritten =
      image_url_re().sub(html, [&collector](const regex::Match& m) { return collector.to_cid(m); });
  rewritten = collector.inline_default_image(std::move(rewritten));
  return {std::move(rewritten), std::move(collector.images)};
}

// A rough plain text of signature HTML: line breaks for <br> and </p>, tags dropped, character
// references decoded, ends trimmed.
std::string html_to_plain(std::string_view html) {
  std::string text = br_re().sub(html, "\n");
  text = p_end_re().sub(text, "\n");
  text = tag_re().sub(text, "");
  text = core::text::html::unescape(text);
  return std::string(core::text::strip(text));
}

ResolvedSignature from_html(db::Session& session, std::string_view html, std::string_view text) {
  auto [rewritten, images] = resolve_inline_images(session, html);
  return ResolvedSignature{.html = std::move(rewritten),
                           .text = text.empty() ? html_to_plain(html) : std::string(text),
                           .inline_images = std::move(images)};
}

ResolvedSignature from_text(std::string_view text) {
  return ResolvedSignature{.html = core::mail::text_to_html(text), .text = std::string(text), .inline_images = {}};
}

std::string trimmed(const std::optional<std::string>& value) {
  return value ? std::string(core::text::strip(*value)) : std::string();
}

}  // namespace

ResolvedSignature resolve_signature_for_send(const std::optional<std::string>& campaign_signature_html,
                                             const std::optional<std::string>& campaign_signature_text,
                                             const std::string& user_id) {
  const std::string camp_html = trimmed(campaign_signature_html);
  const std::string camp_text = trimmed(campaign_signature_text);
  return db::read_scope([&](db::Session& s) -> ResolvedSignature {
    if (!camp_html.empty()) return from_html(s, camp_html, camp_text);
    if (!camp_text.empty()) return from_text(camp_text);
    std::optional<models::User> user;
    if (!user_id.empty()) user = s.get<models::User>(user_id);
    const std::string sig_html = user ? trimmed(user->signature_html) : std::string();
    const std::string sig_text = user ? trimmed(user->signature_text) : std::string();
    if (!sig_html.empty()) return from_html(s, sig_html, sig_text);
    if (!sig_text.empty()) return from_text(sig_text);
    return {};
  });
}

}  // namespace vokmar::signatures
