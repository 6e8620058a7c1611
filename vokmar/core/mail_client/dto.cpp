#include "vokmar/core/mail_client/dto.h"

#include <boost/json/array.hpp>

namespace vokmar::core::mail_client {

namespace {

boost::json::array texts(const std::vector<std::string>& values) {
  boost::json::array out;
  out.reserve(values.size());
  for (const auto& v : values) out.emplace_back(v);
  return out;
}

boost::json::value text_or_null(const std::optional<std::string>& value) {
  return value ? boost::json::value(*value) : boost::json::value(nullptr);
}

}  // namespace

boost::json::object SummaryDTO::json() const {
  boost::json::object o;
  o.reserve(14);
  o.emplace("uid", uid);
  o.emplace("folder", folder);
  o.emplace("from_name", from_name);
  o.emplace("from_email", from_email);
  o.emplace("to", texts(to));
  o.emplace("subject", subject);
  o.emplace("date", date);
  o.emplace("snippet", snippet);
  o.emplace("is_read", is_read);
  o.emplace("is_flagged", is_flagged);
  o.emplace("has_attachments", has_attachments);
  o.emplace("prospect_id", text_or_null(prospect_id));
  o.emplace("prospect_name", text_or_null(prospect_name));
  o.emplace("campaign_names", texts(campaign_names));
  return o;
}

SummaryDTO summary_dto(const MailMessageSummary& s) {
  SummaryDTO d;
  d.uid = s.uid;
  d.folder = s.folder;
  d.from_name = s.from_name;
  d.from_email = s.from_email;
  d.to = s.to;
  d.subject = s.subject;
  d.date = s.date;
  d.snippet = s.snippet;
  d.is_read = s.is_read;
  d.is_flagged = s.is_flagged;
  d.has_attachments = s.has_attachments;
  return d;
}

boost::json::object AttachmentDTO::json() const {
  boost::json::object o;
  o.reserve(4);
  o.emplace("part_id", part_id);
  o.emplace("filename", filename);
  o.emplace("mime_type", mime_type);
  o.emplace("size", size);
  return o;
}

boost::json::object DetailDTO::json() const {
  const bool from_driver = origin == Origin::driver;
  boost::json::object o;
  o.reserve(9);
  o.emplace("summary", summary.json());
  o.emplace("body_text", body_text);
  o.emplace("body_html", body_html);
  if (from_driver) o.emplace("body_truncated", body_truncated);
  o.emplace("cc", texts(cc));
  o.emplace("message_id", message_id);
  o.emplace("in_reply_to", in_reply_to);
  o.emplace("references", references);
  boost::json::array list;
  list.reserve(attachments.size());
  for (const auto& a : attachments) list.emplace_back(a.json());
  o.emplace("attachments", std::move(list));
  if (!from_driver) o.emplace("body_truncated", body_truncated);
  return o;
}

DetailDTO detail_dto(const MailMessageDetail& detail, SummaryDTO summary) {
  DetailDTO d;
  d.summary = std::move(summary);
  d.body_text = detail.body_text;
  d.body_html = detail.body_html;
  d.body_truncated = detail.body_truncated;
  d.cc = detail.cc;
  d.message_id = detail.message_id;
  d.in_reply_to = detail.in_reply_to;
  d.references = detail.references;
  d.attachments.reserve(detail.attachments.size());
  for (const auto& a : detail.attachments) d.attachments.push_back({a.part_id, a.filename, a.mime_type, a.size});
  d.origin = DetailDTO::Origin::driver;
  return d;
}

}  // namespace vokmar::core::mail_client
