/*
 * Collects a multipart upload into an UploadedForm while the body arrives in pieces.
 * UploadReader::feed hands each piece to the parser, which calls back on_part_begin, on_part_data
 * and on_part_end; these fill the form through file_ or field_, of which at most one is set.
 * Handlers later read the form from the request context, and check_required_files reports absent
 * files.
 */
#include "vokmar/http/upload.h"

#include <algorithm>
#include <limits>

#include "vokmar/http/json_body.h"
#include "vokmar/http/request.h"

namespace vokmar::http {

namespace {

// The media type of a Content-Type value, lower-cased, without parameters or blanks.
std::string media_type(std::string_view content_type) {
  std::string out;
  for (char c : content_type.substr(0, content_type.find(';'))) {
    if (c == ' ' || c == '\t') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace

std::shared_ptr<const UploadRules> upload_rules(std::uint64_t file_cap) {
  auto rules = std::make_shared<UploadRules>();
  rules->file_cap = file_cap;
  // Room for the file read to its cap plus one byte, the other fields and the part headers.
  rules->max_total_size = file_cap + 1 + 1024 * 1024;
  rules->required_files = {"file"};
  return rules;
}

// With duplicate names the first part wins. The pointer leads into the files vector and is valid
// only while that vector is not changed.
const UploadedFile* UploadedForm::file(std::string_view name) const noexcept {
  for (const auto& f : files)
    if (f.field == name) return &f;
  return nullptr;
}

std::optional<std::string> UploadedForm::field(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return std::nullopt;
}

const UploadedForm& uploaded_form(const RequestContext& ctx) {
  if (const auto* form = ctx.find<std::shared_ptr<UploadedForm>>(); form && *form) return **form;
  throw core::LookupError("the route takes no upload");
}

UploadedForm& uploaded_form_mut(RequestContext& ctx) { return const_cast<UploadedForm&>(uploaded_form(ctx)); }

// Gathers every missing name before throwing, so the client sees them all at once. Only file parts
// count: a text field called "file" does not satisfy the rule.
void check_required_files(const RequestContext& ctx, const UploadRules& rules) {
  const UploadedForm& form = uploaded_form(ctx);
  std::vector<ValidationIssue> issues;
  for (const std::string& name : rules.required_files) {
    if (form.file(name)) continue;
    issues.push_back({.type = "missing",
                      .loc = boost::json::array{"body", boost::json::string(name)},
                      .msg = "Field required",
                      .input = nullptr});
  }
  if (!issues.empty()) throw RequestValidationError(std::move(issues));
}

UploadReader::UploadReader(const UploadRules& rules, std::string_view content_type) : rules_(rules) {
  if (media_type(content_type) != "multipart/form-data") return;  // an empty form
  MultipartLimits limits;
  // Part sizes are capped here, by kind: a file part stops the reading, a field is refused.
  limits.max_part_size = std::numeric_limits<std::uint64_t>::max();
  limits.max_total_size = rules.max_total_size;
  limits.max_parts = rules.max_parts;
  parser_.emplace(multipart_boundary(content_type), limits, *this);
}

void UploadReader::feed(std::string_view piece) {
  if (parser_) {
    parser_->feed(piece);
    return;
  }
  // Without a parser the bytes are counted and dropped, so a body of another type is still held to
  // the total limit.
  ignored_ += piece.size();
  if (ignored_ > rules_.max_total_size) throw MultipartTooLarge(MultipartLimit::total_size, "body too large");
}

void UploadReader::finish() {
  if (parser_) parser_->finish();
}

void UploadReader::on_part_begin(const PartHeaders& headers) {
  file_ = nullptr;
  field_ = nullptr;
  // The presence of a filename, even an empty one, makes the part a file.
  if (headers.filename) {
    form_->files.push_back(UploadedFile{.field = headers.name,
                                        .filename = *headers.filename,
                                        .content_type = headers.content_type,
                                        .data = {},
                                        .over_cap = false});
    // This pointer would dangle if a later push_back reallocated the vector, so it is set anew for
    // each part.
    file_ = &form_->files.back();
  } else {
    form_->fields.emplace_back(headers.name, std::string{});
    field_ = &form_->fields.back().second;
  }
}

void UploadReader::on_part_data(std::string_view data) {
  if (file_) {
    // Up to file_cap + 1 bytes are kept, the extra one proving the excess. With a cap of 10 and 8
    // bytes held, room is 3; a piece of 5 adds 3 and sets over_cap. A file of exactly 10 bytes
    // passes. The min keeps the unsigned subtraction from wrapping.
    const std::uint64_t room = rules_.file_cap + 1 - std::min<std::uint64_t>(file_->data.size(), rules_.file_cap + 1);
    file_->data.append(data.substr(0, std::min<std::uint64_t>(room, data.size())));
    if (data.size() > room || file_->data.size() > rules_.file_cap) {
      file_->over_cap = true;
      form_->cut_short = true;  // no need to read the rest: the route refuses the file
    }
  } else if (field_) {
    // Checked before appending, so a field never grows past its cap; reaching it exactly is
    // allowed.
    if (field_->size() + data.size() > rules_.field_cap)
      throw MultipartTooLarge(MultipartLimit::part_size, "form field too large");
    field_->append(data);
  }
}

void UploadReader::on_part_end() {
  file_ = nullptr;
  field_ = nullptr;
}

}  // namespace vokmar::http
