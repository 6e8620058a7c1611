#pragma once
// The two message records of the mail API: a row of a message list and an opened message. Every
// source of messages answers in these shapes, the mailbox drivers and the two history folders read
// from the database alike; json() writes the keys in the order the client expects.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "vokmar/core/mail_client/records.h"

namespace vokmar::core::mail_client {

// One row of a message list. The three prospect slots start empty (null, null, no campaign) and
// are filled by the match of the sender against the address book.
struct SummaryDTO {
  std::string uid;
  std::string folder;
  std::string from_name;
  std::string from_email;
  std::vector<std::string> to;
  std::string subject;
  std::string date;
  std::string snippet;
  bool is_read = false;
  bool is_flagged = false;
  bool has_attachments = false;
  std::optional<std::string> prospect_id;
  std::optional<std::string> prospect_name;
  std::vector<std::string> campaign_names;

  bool operator==(const SummaryDTO&) const = default;
  // The 14 keys, uid first, campaign_names last.
  boost::json::object json() const;
};

// The record of a driver's summary: its eleven fields copied (`to` into a list of its own), the
// prospect slots empty. Converts nothing.
SummaryDTO summary_dto(const MailMessageSummary& summary);

// One attachment entry of an opened message.
struct AttachmentDTO {
  std::string part_id;
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;

  bool operator==(const AttachmentDTO&) const = default;
  boost::json::object json() const;
};

// One opened message. A record built from a driver's message writes `body_truncated` fourth, one
// built from the history folders' rows writes it last; the other keys keep their order.
struct DetailDTO {
  enum class Origin { driver, database };

  SummaryDTO summary;
  std::string body_text;
  std::string body_html;
  bool body_truncated = false;
  std::vector<std::string> cc;
  std::string message_id;
  std::string in_reply_to;
  std::string references;
  std::vector<AttachmentDTO> attachments;
  Origin origin = Origin::driver;

  bool operator==(const DetailDTO&) const = default;
  // The 9 keys in the order of the record's origin.
  boost::json::object json() const;
};

// The record of a driver's message around its already matched summary: `body_truncated` as the
// driver read it, the lists copied.
DetailDTO detail_dto(const MailMessageDetail& detail, SummaryDTO summary);

}  // namespace vokmar::core::mail_client
