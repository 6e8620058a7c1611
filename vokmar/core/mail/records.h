#pragma once
// The two record types a mail carries beside its bodies: images of the related part and files
// of the mixed part. Produced by the signature service, the attachment store and the feedback
// channel; consumed by the MIME builder.

#include <string>

namespace vokmar::core::mail {

// An image referenced from the HTML as "cid:" + cid.
struct InlineImage {
  std::string cid;           // bare Content-ID, without angle brackets
  std::string content;       // image bytes
  std::string mime_subtype;  // png, jpeg, gif, ...
};

// A downloadable file.
struct Attachment {
  std::string filename;   // name the recipient sees and saves
  std::string content;    // file bytes
  std::string mime_type;  // full media type; empty or half-missing gives application/octet-stream
  std::string charset;    // of a text file's bytes ("utf-8"); empty: none declared
};

}  // namespace vokmar::core::mail
