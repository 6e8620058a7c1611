#pragma once
// The steps of taking in a brief document, in the order in which they answer: the campaign, the
// type from the file name, the size, the extraction, the stored file and row. Every refusal
// throws an HttpError with its Italian detail before anything is written. Blocking (database,
// disk, document parsing): run them on the worker pool, never on the event loop.

#include <cstdint>
#include <string>
#include <string_view>

#include "vokmar/models/campaigns.h"

namespace vokmar::briefs {

// 404 "Campagna non trovata" when the campaign does not exist; otherwise the number of its
// briefs, active or not. Reads only.
std::int64_t count_campaign_briefs(const std::string& campaign_id);

// The brief type of the upload's name; 400 with unsupported_type_detail() when there is none.
std::string type_of_upload(std::string_view filename);

struct ExtractedBrief {
  std::string file_type;
  std::string text;
  std::int64_t char_count = 0;  // code points of `text`
};

// Type, size, emptiness, extraction and a non-empty text, each refused with its 400. `data` is
// the upload as read, which holds more than MAX_FILE_BYTES only when the file is too large. A
// failed extraction logs the warning "briefs.extract_failed" (error text and type) first.
ExtractedBrief extract_upload(std::string_view filename, std::string_view data);

struct NewBrief {
  std::string campaign_id;
  std::string uploader_id;  // the signed-in operator, or empty
  std::string title;        // as sent: stripped here, the file name when blank
  std::string file_name;    // as the client sent it, for display only
  std::int64_t sort_order = 0;
};

// Writes the file under the new brief's id, then stores the row in a unit of work of its own
// and returns it as stored. A failure to write stores no row; a failure to store the row leaves
// the written file behind.
models::Brief store_brief(const NewBrief& brief, const ExtractedBrief& extracted, std::string_view data);

}  // namespace vokmar::briefs
