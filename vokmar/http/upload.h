#pragma once
// Upload routes: a route marked with an UploadRules takes a multipart/form-data body that the
// server streams through the multipart parser as it arrives, instead of holding the whole body.
//
//   Route& r = router.post("/{campaign_id}/upload", handler);
//   r.upload = upload_rules(10 * 1024 * 1024);
//   ...
//   const UploadedForm& form = uploaded_form(ctx);
//   const UploadedFile* file = form.file("file");
//   if (file->over_cap) ...  // the route's own "file too large" answer
//
// A file part (one with a filename parameter) is kept up to the route's cap plus one byte: once
// it goes beyond, the server stops reading the body, the handler runs with `over_cap` set, and
// the connection closes after the answer. A plain field is kept up to a small cap (beyond: 413).
// A body that is not well-formed multipart is answered 400, one beyond the total or part-count
// caps 413, both before the route runs. A request whose content type is not multipart/form-data
// has an empty form. The fields the rules list as required are checked before the route's guards
// and handler: a missing one (for a file field, a part without a filename parameter) is a 422.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vokmar/http/multipart.h"

namespace vokmar::http {

class RequestContext;

inline constexpr const char* UPLOAD_MALFORMED_DETAIL = "Caricamento non valido: il corpo multipart è malformato.";
inline constexpr const char* UPLOAD_TOO_LARGE_DETAIL = "Caricamento troppo grande.";

struct UploadRules {
  // Bytes of one file part the route may accept; the part is kept to file_cap + 1 bytes.
  std::uint64_t file_cap = 0;
  // Bytes of one plain (non-file) field.
  std::uint64_t field_cap = 64 * 1024;
  // Bytes of the whole body read while no file part is over its cap.
  std::uint64_t max_total_size = 0;
  std::size_t max_parts = 16;
  // File fields that must be present (a part of that name with a filename parameter).
  std::vector<std::string> required_files;
};

// Rules for a route with one required file field `file` of at most `file_cap` bytes.
std::shared_ptr<const UploadRules> upload_rules(std::uint64_t file_cap);

struct UploadedFile {
  std::string field;
  // The client's file name (possibly empty); never a safe path.
  std::string filename;
  // The part's Content-Type as sent, trimmed; empty when absent.
  std::string content_type;
  // The content, at most file_cap + 1 bytes.
  std::string data;
  // The part went beyond the route's cap; `data` holds its first file_cap + 1 bytes.
  bool over_cap = false;
};

struct UploadedForm {
  std::vector<UploadedFile> files;
  std::vector<std::pair<std::string, std::string>> fields;
  // The body was not read to its end (a file over its cap).
  bool cut_short = false;

  // The first file part of that field name, or nullptr.
  const UploadedFile* file(std::string_view field) const noexcept;
  // The first plain field of that name, or none.
  std::optional<std::string> field(std::string_view name) const;
};

// The form of an upload route's request. Throws core::LookupError on another route.
const UploadedForm& uploaded_form(const RequestContext& ctx);
UploadedForm& uploaded_form_mut(RequestContext& ctx);

// Throws RequestValidationError (422) for a required file field that is missing.
void check_required_files(const RequestContext& ctx, const UploadRules& rules);

// Reads one upload body as it arrives: fed the body's pieces, it collects the form within the
// rules' caps and tells when reading should stop. Throws MultipartMalformed or MultipartTooLarge.
class UploadReader final : public MultipartSink {
 public:
  UploadReader(const UploadRules& rules, std::string_view content_type);

  void feed(std::string_view piece);
  // The body has ended (not called when reading stopped early).
  void finish();
  // A file part went beyond the cap: read no more of the body.
  bool stop_reading() const noexcept { return form_->cut_short; }
  std::shared_ptr<UploadedForm> take() { return std::move(form_); }

  void on_part_begin(const PartHeaders& headers) override;
  void on_part_data(std::string_view data) override;
  void on_part_end() override;

 private:
  const UploadRules& rules_;
  std::shared_ptr<UploadedForm> form_ = std::make_shared<UploadedForm>();
  std::optional<MultipartParser> parser_;  // none when the body is not a multipart form
  std::uint64_t ignored_ = 0;              // bytes of a body that is not a multipart form
  UploadedFile* file_ = nullptr;           // the file part being read
  std::string* field_ = nullptr;           // the plain field being read
};

}  // namespace vokmar::http
