#pragma once
// Tracking ids and the open pixel. Every send attempt carries one tracking id, which keys the
// public tracking addresses of its message and every tracking event of it; an open is counted
// when the recipient's mail client fetches the pixel from the address built here.

#include <array>
#include <string>

#include "vokmar/db/engine.h"
#include "vokmar/runtime/coro.h"

namespace vokmar::tracking {

// The open pixel: a GIF89a image of one opaque white pixel (no transparent colour), 43 bytes.
inline constexpr std::array<unsigned char, 43> GIF_1x1 = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61,  // "GIF89a"
    0x01, 0x00, 0x01, 0x00,              // logical screen 1 x 1
    0x80, 0x00, 0x00,                    // global colour table of 2 entries; background 0; no aspect ratio
    0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00,  // white, black
    0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,  // graphic control: no transparency, no delay
    0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  // image 1 x 1 at 0,0
    0x02, 0x02, 0x44, 0x01, 0x00,        // LZW code size 2; clear, colour 0, end
    0x3B};                               // trailer

// The pixel's bytes as a text (a response body).
std::string gif_1x1_bytes();

// Seconds within which a second open of the same tracking id is not stored again.
inline constexpr int OPEN_WINDOW_SECONDS = 30;

// A fresh tracking id: a random version-4 UUID in canonical lower-case form (36 characters).
std::string new_tracking_id();

// The tracking base as read now (the `tracking_base_url` setting, or the local server itself when
// it is empty), every trailing "/" stripped.
std::string tracking_base();

// The address of the open pixel of `tracking_id`, from the settings current at the call:
// base + "/track/open/" + id + ".gif" (the id unescaped).
std::string pixel_url(const std::string& tracking_id);

enum class OpenOutcome { unknown_id, duplicate, recorded };

// The recording of one open in the caller's unit of work: the first send record of the id
// (whatever its status) gives the prospect; an open of the same id stored at or after now minus
// OPEN_WINDOW_SECONDS makes this one a duplicate. Writes one event only when it is `recorded`.
OpenOutcome record_open(db::Session& s, const std::string& tracking_id);

// Records an open as a piece of the tracking writer and logs its outcome once the unit has
// committed ("tracking.open.unknown_id", "tracking.open.dedup", "tracking.open.recorded").
// A database failure reaches the caller; nothing of it is then stored. Call it on an event loop.
boost::asio::awaitable<void> handle_open(std::string tracking_id);

}  // namespace vokmar::tracking
