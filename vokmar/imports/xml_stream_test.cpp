#include "vokmar/imports/xml_stream.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vokmar::imports {
namespace {

// Refuses the element named `refuse` when it starts, and records every event it hears.
class RefusingHandler final : public XmlHandler {
 public:
  explicit RefusingHandler(std::string refuse) : refuse_(std::move(refuse)) {}
  void start(const char* name, const char**) override {
    events.push_back(std::string("start ") + name);
    if (name == refuse_) throw std::runtime_error("refused");
  }
  void end(const char* name) override { events.push_back(std::string("end ") + name); }
  void text(const char* data, std::size_t length) override { events.push_back("text " + std::string(data, length)); }
  std::vector<std::string> events;

 private:
  std::string refuse_;
};

// Once a handler has refused the document, or it holds a document type declaration, the handler
// hears nothing more, even the events expat still reports after being stopped.
TEST(XmlParserStop, NoEventAfterTheDocumentIsRefused) {
  struct Case {
    const char* label;
    std::string xml;
    std::string refuse;
    bool handler_error;  // the handler's exception, else a syntax error
    std::vector<std::string> events;
  } cases[] = {
      {"refused empty root element", "<x/>", "x", true, {"start x"}},
      {"refused empty child element", "<r><x/>tail</r>", "x", true, {"start r", "start x"}},
      {"refused element with content", "<r><x>t</x><y/></r>", "x", true, {"start r", "start x"}},
      {"document type declaration", "<!DOCTYPE r><r/>", "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RefusingHandler handler(c.refuse);
    XmlParser parser(handler);
    if (c.handler_error)
      EXPECT_THROW(parser.feed(c.xml.data(), c.xml.size(), true), std::runtime_error);
    else
      EXPECT_THROW(parser.feed(c.xml.data(), c.xml.size(), true), XmlSyntaxError);
    EXPECT_EQ(handler.events, c.events);
  }
}

}  // namespace
}  // namespace vokmar::imports
