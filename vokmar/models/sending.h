#pragma once
// Send attempts, send runs, engagement events and the append-only audit log.

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "vokmar/core/send_policy_words.h"
#include "vokmar/models/record.h"

namespace vokmar::models {

struct SendRecord {
  static constexpr std::string_view table_name = "send_record";
  static constexpr auto indexed = columns("prospect_id", "tracking_id");
  // The send attempts of drafts, in draft order, for the campaign figures.
  // A mailbox's sends of the day, counted for its daily cap.
  // The send an answer refers to by its Message-ID (added to existing databases at start-up).
  static constexpr auto composite_indexes =
      composites(composite("draft_id", "status", "tracking_id", "prospect_id", "sent_at"),
                 composite("sender_account_id", "status", "sent_at"), composite("message_id", "tracking_id"));
  static constexpr auto legacy_nullable = columns("sent_at");

  std::string id = new_uuid();
  Required<std::string> prospect_id;
  Required<std::string> draft_id;
  std::optional<DateTime> sent_at = now();
  std::string message_id;
  std::optional<std::string> thread_id;
  Required<std::string> sender_account_id;
  std::string tracking_id = new_uuid();
  std::string status = core::SEND_STATUS_SENT;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::optional<std::string> provider_response;
};
BOOST_DESCRIBE_STRUCT(SendRecord, (),
  (id, prospect_id, draft_id, sent_at, message_id, thread_id, sender_account_id, tracking_id, status, error_code,
   error_message, provider_response))

struct SendRun {
  static constexpr std::string_view table_name = "send_run";
  static constexpr auto indexed = columns("campaign_id", "status");

  std::string id = new_uuid();
  Required<std::string> campaign_id;
  DateTime started_at = now();
  std::optional<DateTime> finished_at;
  std::string status = core::RUN_RUNNING;
  std::string origin = core::RUN_ORIGIN_MANUAL;
  std::string stats_json = "{}";
};
BOOST_DESCRIBE_STRUCT(SendRun, (), (id, campaign_id, started_at, finished_at, status, origin, stats_json))

struct TrackingEvent {
  static constexpr std::string_view table_name = "tracking_event";
  static constexpr auto indexed = columns("prospect_id", "tracking_id");
  // The events of messages, in message order, for the campaign figures.
  static constexpr auto composite_indexes = composites(composite("tracking_id", "event_type", "timestamp"));

  std::string id = new_uuid();
  Required<std::string> prospect_id;
  std::string tracking_id;
  Required<std::string> event_type;
  DateTime timestamp = now();
  std::string event_metadata = "{}";
};
BOOST_DESCRIBE_STRUCT(TrackingEvent, (), (id, prospect_id, tracking_id, event_type, timestamp, event_metadata))

struct AuditLog {
  static constexpr std::string_view table_name = "audit_log";
  static constexpr auto indexed = columns();

  std::string id = new_uuid();
  DateTime timestamp = now();
  Required<std::string> actor_user_id;
  Required<std::string> action;
  Required<std::string> entity_type;
  Required<std::string> entity_id;
  std::optional<std::string> diff;
};
BOOST_DESCRIBE_STRUCT(AuditLog, (), (id, timestamp, actor_user_id, action, entity_type, entity_id, diff))

}  // namespace vokmar::models
