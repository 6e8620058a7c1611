#pragma once
// POST store, restore and wipe of the device key, mounted under /api/device.

#include "vokmar/device/handlers.h"
#include "vokmar/http/http_error.h"
#include "vokmar/http/router.h"

namespace vokmar::device {

http::Router router();

// The HTTP answer to a refusal of the handlers: its status, with its text as the detail.
http::HttpError http_error_of(const DeviceError& e);

}  // namespace vokmar::device
