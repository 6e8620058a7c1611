#pragma once
// The signature routes, mounted under /api/signature: read and save an operator's signature,
// upload and delete signature images, their bytes by id or by Content-ID, and the default
// signature's picture.
//
// A member acts only on his own signature and images: another operator's answers 404 exactly like
// a missing one (the owner rule follows the user_id checks). Image bytes are answered with the
// stored type, a Content-Length and "X-Content-Type-Options: nosniff", so that a browser never
// reads them as anything but the declared image type. Every route is a plain handler: the upload's
// file write and insert run on the worker pool.

#include <string>
#include <string_view>

#include <boost/describe/class.hpp>
#include <boost/json/object.hpp>

#include "vokmar/http/router.h"
#include "vokmar/models/profiles.h"

namespace vokmar::signatures {

inline constexpr const char* USER_ID_REQUIRED = "Parametro user_id obbligatorio";
inline constexpr const char* OPERATOR_NOT_FOUND = "Operatore non trovato";
inline constexpr const char* IMAGE_NOT_FOUND = "Immagine non trovata";
inline constexpr const char* IMAGE_FILE_NOT_FOUND = "File dell'immagine non trovato";
inline constexpr const char* DEFAULT_IMAGE_NOT_FOUND = "Immagine della firma predefinita non trovata";
inline constexpr const char* IMAGE_EMPTY = "Il file è vuoto.";
inline constexpr const char* IMAGE_TOO_LARGE = "Immagine troppo grande (massimo 200 KB).";

// "Tipo di immagine non supportato. Ammessi: image/gif, image/jpeg, image/png."
std::string unsupported_image_type_detail();

struct SaveSignatureRequest {
  static constexpr std::string_view optional_fields[] = {"signature_html", "signature_text"};

  std::string user_id;
  std::string signature_html;
  std::string signature_text;
};
BOOST_DESCRIBE_STRUCT(SaveSignatureRequest, (), (user_id, signature_html, signature_text))

// {"id", "url", "alt_text", "mime_type"}; url is "/api/signature/images/<id>/raw".
boost::json::object image_view(const models::SignatureImage& image);

http::Router router();

}  // namespace vokmar::signatures
