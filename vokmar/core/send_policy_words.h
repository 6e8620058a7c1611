#pragma once
// The two vocabularies of the send policy: outcomes of one send attempt and states of a send run.

namespace vokmar::core {

// send_record.status: the relay accepted the message (acceptance, not proof of delivery).
inline constexpr const char* SEND_STATUS_SENT = "sent";
inline constexpr const char* SEND_STATUS_FAILED = "failed";

// send_run.status
inline constexpr const char* RUN_RUNNING = "running";
inline constexpr const char* RUN_COMPLETED = "completed";
inline constexpr const char* RUN_STOPPED = "stopped";
inline constexpr const char* RUN_ERROR = "error";
inline constexpr const char* RUN_INTERRUPTED = "interrupted";
inline constexpr const char* RUN_RESUMED = "resumed";

// send_run.origin
inline constexpr const char* RUN_ORIGIN_MANUAL = "manual";
inline constexpr const char* RUN_ORIGIN_SCHEDULED = "scheduled";

}  // namespace vokmar::core
