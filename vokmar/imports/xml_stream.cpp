/*
 * Wraps expat so that XML fed in pieces reaches an XmlHandler as start, end and text calls.
 * Expat's callbacks receive the Impl as user data; an exception from the handler is stored there,
 * parsing is stopped, and feed rethrows it once XML_Parse has returned. A document type
 * declaration stops the parser too, but surfaces as XmlSyntaxError. parse_entry connects all this
 * to a zip entry and turns syntax errors into the archive's damaged-file error.
 */
#include "vokmar/imports/xml_stream.h"

#include <expat.h>

#include <exception>

#include "vokmar/core/ingestion/errors.h"

namespace vokmar::imports {

struct XmlParser::Impl {
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  std::string* encoding = nullptr;
  std::exception_ptr failure;  // a handler's exception, carried across expat's C frames
  bool doctype = false;
  bool expanded = false;  // names are passed as expat gives them (namespace URI, separator, local name)

  const char* name_of(const XML_Char* name) const { return expanded ? name : local_name(name); }

  void stop(std::exception_ptr e) {
    if (!failure) failure = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }

  // Expat may still report events after it was told to stop (the end of an empty element whose
  // start failed, say): once the document is refused, the handler hears nothing more.
  bool stopped() const { return failure || doctype; }

  static void on_start(void* self, const XML_Char* name, const XML_Char** attrs) {
    auto* d = static_cast<Impl*>(self);
    if (d->stopped()) return;
    try {
      d->handler->start(d->name_of(name), attrs);
    } catch (...) {
      d->stop(std::current_exception());
    }
  }
  static void on_end(void* self, const XML_Char* name) {
    auto* d = static_cast<Impl*>(self);
    if (d->stopped()) return;
    try {
      d->handler->end(d->name_of(name));
    } catch (...) {
      d->stop(std::current_exception());
    }
  }
  static void on_text(void* self, const XML_Char* data, int length) {
    auto* d = static_cast<Impl*>(self);
    if (d->stopped()) return;
    try {
      d->handler->text(data, static_cast<std::size_t>(length));
    } catch (...) {
      d->stop(std::current_exception());
    }
  }
  static void on_xml_decl(void* self, const XML_Char*, const XML_Char* encoding, int) {
    auto* d = static_cast<Impl*>(self);
    // A declaration without an encoding passes null here, which must not be assigned to a
    // std::string.
    if (encoding) *d->encoding = encoding;
  }
  static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* d = static_cast<Impl*>(self);
    d->doctype = true;
    XML_StopParser(d->parser, XML_FALSE);
  }
};

XmlParser::XmlParser(XmlHandler& handler, XmlNames names) : impl_(new Impl) {
  impl_->expanded = names == XmlNames::expanded;
  impl_->parser = impl_->expanded ? XML_ParserCreateNS(nullptr, XML_NAMESPACE_SEPARATOR) : XML_ParserCreate(nullptr);
  if (!impl_->parser) {
    // The destructor does not run for a constructor that throws, so impl_ is freed by hand.
    delete impl_;
    throw std::bad_alloc();
  }
  impl_->handler = &handler;
  impl_->encoding = &encoding_;
  XML_SetUserData(impl_->parser, impl_);
  XML_SetElementHandler(impl_->parser, &Impl::on_start, &Impl::on_end);
  XML_SetCharacterDataHandler(impl_->parser, &Impl::on_text);
  XML_SetXmlDeclHandler(impl_->parser, &Impl::on_xml_decl);
  XML_SetStartDoctypeDeclHandler(impl_->parser, &Impl::on_doctype);
}

XmlParser::~XmlParser() {
  XML_ParserFree(impl_->parser);
  delete impl_;
}

void XmlParser::feed(const char* data, std::size_t size, bool last) {
  while (true) {
    // XML_Parse takes an int length, so input goes in pieces of at most 1 GiB. For 2.5 GiB with
    // `last` set, the pieces are 1, 1 and 0.5 GiB, and just the third is marked final.
    int piece = static_cast<int>(std::min<std::size_t>(size, 1u << 30));
    auto status = XML_Parse(impl_->parser, data, piece, last && static_cast<std::size_t>(piece) == size);
    // Comes before the status check: stopping also makes XML_Parse return an error, which would
    // hide the handler's exception behind XmlSyntaxError.
    if (impl_->failure) std::rethrow_exception(impl_->failure);
    if (status != XML_STATUS_OK || impl_->doctype) throw XmlSyntaxError();
    data += piece;
    size -= static_cast<std::size_t>(piece);
    if (size == 0) return;
  }
}

void parse_entry(const ZipArchive& archive, const std::string& name, XmlHandler& handler, std::uint64_t limit,
                 XmlNames names) {
  auto reader = archive.open(name, limit);
  XmlParser parser(handler, names);
  char buffer[64 * 1024];
  try {
    while (true) {
      std::size_t n = reader.read(buffer, sizeof buffer);
      // The zero-byte read becomes an empty final piece, which lets expat reject an unclosed root
      // element or an entry with no content.
      parser.feed(buffer, n, n == 0);
      if (n == 0) break;
    }
  } catch (const XmlSyntaxError&) {
    throw_damaged(archive.kind());
  }
}

}  // namespace vokmar::imports
