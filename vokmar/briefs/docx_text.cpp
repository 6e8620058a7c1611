#include "vokmar/briefs/docx_text.h"

#include <cstring>
#include <string>
#include <vector>

#include "vokmar/briefs/errors.h"
#include "vokmar/core/ingestion/errors.h"
#include "vokmar/core/text/text.h"
#include "vokmar/imports/xml_stream.h"
#include "vokmar/imports/zip_archive.h"

namespace vokmar::briefs {
namespace {

using imports::XmlNames;
using imports::ZipArchive;
using imports::ZipBytes;

// Expanded names (namespace URI, a space, local name) as the XML parser reports them.
#define VOKMAR_W "http://schemas.openxmlformats.org/wordprocessingml/2006/main "
constexpr std::string_view W_DOCUMENT = VOKMAR_W "document";
constexpr std::string_view W_P = VOKMAR_W "p";
constexpr std::string_view W_T = VOKMAR_W "t";
constexpr std::string_view W_TAB = VOKMAR_W "tab";
constexpr std::string_view W_BR = VOKMAR_W "br";
#undef VOKMAR_W
constexpr std::string_view MC_FALLBACK = "http://schemas.openxmlformats.org/markup-compatibility/2006 Fallback";
constexpr std::string_view RELATIONSHIP = "http://schemas.openxmlformats.org/package/2006/relationships Relationship";
constexpr std::string_view OFFICE_DOCUMENT_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

constexpr std::uint64_t MAX_RELATIONSHIPS_BYTES = 1u << 20;

// Finds the target of the package's office-document relationship.
class PackageRelationships final : public imports::XmlHandler {
 public:
  std::string main_target;

  void start(const char* name, const char** attrs) override {
    if (name != RELATIONSHIP || !main_target.empty()) return;
    const char* type = attribute(attrs, "Type");
    const char* target = attribute(attrs, "Target");
    const char* mode = attribute(attrs, "TargetMode");
    if (type && target && type == OFFICE_DOCUMENT_TYPE && !(mode && std::strcmp(mode, "External") == 0))
      main_target = target;
  }
  void end(const char*) override {}
  void text(const char*, std::size_t) override {}

 private:
  static const char* attribute(const char** attrs, const char* name) {
    for (; attrs[0]; attrs += 2)
      if (std::strcmp(attrs[0], name) == 0) return attrs[1];
    return nullptr;
  }
};

// The zip member name of a part named relative to the package root ("/word/document.xml",
// "word/./document.xml"); empty when it leaves the package.
std::string member_name(std::string_view target) {
  std::vector<std::string_view> segments;
  while (!target.empty()) {
    std::size_t slash = target.find('/');
    std::string_view segment = target.substr(0, slash);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return {};
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string name;
  for (std::string_view segment : segments) {
    if (!name.empty()) name += '/';
    name += segment;
  }
  return name;
}

// Walks the main document part as it streams by and collects one line per paragraph.
//
// Every w:p reserves its line when it starts, so lines come in the order in which paragraphs
// start: an outer paragraph's line comes before the lines of the text-box paragraphs anchored
// inside it. A paragraph's text is what its w:t, w:tab and w:br contribute, except inside a
// nested w:p (which collects its own) or an mc:Fallback (skipped whole: it repeats the text of
// the alternate content beside it). The element stack lives on the heap, so deep nesting
// cannot exhaust the thread's stack.
class ParagraphCollector final : public imports::XmlHandler {
 public:
  void start(const char* name_c, const char**) override {
    std::string_view name = name_c;
    if (stack_.empty()) {
      if (name != W_DOCUMENT) throw DocumentReadError("Il file non contiene un documento Word");
      stack_.push_back({Kind::other, false, false});
      return;
    }
    if (skipped_depth_ > 0) {
      ++skipped_depth_;
      return;
    }
    if (name == MC_FALLBACK) {
      skipped_depth_ = 1;
      return;
    }
    Frame& parent = stack_.back();
    parent.has_child = true;
    Kind kind = classify(name);
    if (kind == Kind::paragraph) {
      open_.push_back(lines_.size());
      lines_.emplace_back();
      stack_.push_back({kind, false, false});
      return;
    }
    // What lies inside w:t, w:tab or w:br contributes nothing to the paragraph.
    bool muted = parent.muted || parent.kind == Kind::text || parent.kind == Kind::tab || parent.kind == Kind::brk;
    if (!muted && !open_.empty()) {
      if (kind == Kind::tab) lines_[open_.back()] += '\t';
      else if (kind == Kind::brk) lines_[open_.back()] += '\n';
    }
    stack_.push_back({kind, muted, false});
  }

  void end(const char*) override {
    if (skipped_depth_ > 0) {
      --skipped_depth_;
      return;
    }
    Kind kind = stack_.back().kind;
    stack_.pop_back();
    if (kind == Kind::paragraph) {
      std::string& line = lines_[open_.back()];
      open_.pop_back();
      std::string_view kept = core::text::strip(line);
      if (kept.size() != line.size()) line = std::string(kept);
    }
  }

  void text(const char* data, std::size_t length) override {
    if (skipped_depth_ > 0 || stack_.empty() || open_.empty()) return;
    const Frame& top = stack_.back();
    // The text of a w:t is what stands before its first child element.
    if (top.kind == Kind::text && !top.muted && !top.has_child) lines_[open_.back()].append(data, length);
  }

  // The non-blank lines joined by "\n".
  std::string joined() const {
    std::string out;
    bool first = true;
    for (const std::string& line : lines_) {
      if (line.empty()) continue;
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    return out;
  }

 private:
  enum class Kind : unsigned char { other, paragraph, text, tab, brk };
  struct Frame {
    Kind kind;
    bool muted;      // inside a w:t, w:tab or w:br of the current paragraph
    bool has_child;  // a child element has started
  };

  static Kind classify(std::string_view name) {
    if (name == W_P) return Kind::paragraph;
    if (name == W_T) return Kind::text;
    if (name == W_TAB) return Kind::tab;
    if (name == W_BR) return Kind::brk;
    return Kind::other;
  }

  std::vector<Frame> stack_;
  std::vector<std::string> lines_;  // one per paragraph, blank ones left empty
  std::vector<std::size_t> open_;   // the lines of the paragraphs being read, innermost last
  std::size_t skipped_depth_ = 0;   // depth inside an mc:Fallback
};

std::string read_docx(std::string_view data) {
  imports::ZipLimits limits;
  limits.max_entry_bytes = MAX_DOCX_PART_BYTES;
  ZipArchive archive(ZipBytes{data}, ".docx", limits);

  PackageRelationships relationships;
  imports::parse_entry(archive, "_rels/.rels", relationships, MAX_RELATIONSHIPS_BYTES, XmlNames::expanded);
  std::string main_part = member_name(relationships.main_target);
  if (main_part.empty() || !archive.has(main_part)) imports::throw_damaged(archive.kind());

  ParagraphCollector collector;
  imports::parse_entry(archive, main_part, collector, MAX_DOCX_PART_BYTES, XmlNames::expanded);
  return collector.joined();
}

}  // namespace

std::string extract_docx(std::string_view data) {
  try {
    return read_docx(data);
  } catch (const core::ingestion::SpreadsheetError& e) {
    // The archive and XML readers are shared with the prospect import and raise its error type;
    // their message (which names the file kind) carries over.
    throw DocumentReadError(e.what());
  }
}

}  // namespace vokmar::briefs
