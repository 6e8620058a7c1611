#pragma once
// How a draft attachment is shown to the API: never its stored file location.

#include <boost/json/object.hpp>

#include "vokmar/models/research.h"

namespace vokmar::drafts {

boost::json::object serialize_attachment(const models::DraftAttachment& row);

}  // namespace vokmar::drafts
