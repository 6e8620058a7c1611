#pragma once
// Streaming XML parsing of a zip entry through expat, with element names stripped of their
// namespace prefix. Documents with a document type declaration are refused (a workbook never has
// one, and it is where entity expansion attacks live).

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "vokmar/imports/zip_archive.h"

namespace vokmar::imports {

// The name without its namespace prefix ("x:row" gives "row").
inline const char* local_name(const char* name) noexcept {
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

// The value of the attribute with this local name among expat's name/value pairs, or nullptr.
inline const char* find_attribute(const char** attrs, const char* local) noexcept {
  for (; attrs[0]; attrs += 2)
    if (std::strcmp(local_name(attrs[0]), local) == 0) return attrs[1];
  return nullptr;
}

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(const char* local, const char** attrs) = 0;
  virtual void end(const char* local) = 0;
  virtual void text(const char* data, std::size_t length) = 0;
};

// How element and attribute names reach the handler: without their namespace prefix, or
// expanded to the namespace URI, one space and the local name (a name in no namespace stays
// as written). Expanded names tell apart elements whose prefixes a document may choose freely.
enum class XmlNames { local, expanded };

// Separator between the namespace URI and the local name of an expanded name.
inline constexpr char XML_NAMESPACE_SEPARATOR = ' ';

// Parses a whole entry with `handler`. Malformed XML is a damaged file.
void parse_entry(const ZipArchive& archive, const std::string& name, XmlHandler& handler,
                 std::uint64_t limit = UINT64_MAX, XmlNames names = XmlNames::local);

// An expat parser bound to a handler, fed piece by piece.
class XmlParser {
 public:
  explicit XmlParser(XmlHandler& handler, XmlNames names = XmlNames::local);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // Feeds bytes; `last` ends the document. Throws on malformed XML (after the handler's own
  // exceptions, which pass through unchanged).
  void feed(const char* data, std::size_t size, bool last);
  // The encoding the XML declaration names (empty when none).
  const std::string& declared_encoding() const noexcept { return encoding_; }

 private:
  struct Impl;
  Impl* impl_;
  std::string encoding_;
};

// True for a malformed-XML failure raised by XmlParser (as opposed to the handler's errors).
class XmlSyntaxError : public std::exception {
 public:
  const char* what() const noexcept override { return "malformed XML"; }
};

}  // namespace vokmar::imports
