#include "vokmar/core/log/log.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vokmar/core/errors.h"

namespace vokmar::core::log {
namespace {

TEST(LogValueRepr, LiteralForms) {
  std::exception_ptr exc;
  try {
    throw ValueError("it's bad");
  } catch (...) {
    exc = std::current_exception();
  }
  // The bytes case passes length 3 explicitly, because its literal holds a NUL at which a plain C
  // string would end.
  struct Case {
    Value value;
    std::string repr;
  } cases[] = {
      {Value(), "None"},
      {Value(true), "True"},
      {Value(false), "False"},
      {Value(-42), "-42"},
      {Value(std::uint64_t{7}), "7"},
      {Value(0.5), "0.5"},
      {Value(1e-7), "1e-07"},
      {Value(3.0), "3.0"},
      {Value("plain"), "'plain'"},
      {Value("it's"), "\"it's\""},
      {Value(Bytes{std::string("a\x00'", 3)}), "b\"a\\x00'\""},
      {Value(List{}), "[]"},
      {Value(List{1, "x", List{None{}}}), "[1, 'x', [None]]"},
      {Value(Map{}), "{}"},
      {Value(Map{{"k", 1}, {"it's", Map{{"n", "v"}}}}), "{'k': 1, \"it's\": {'n': 'v'}}"},
      {Value(ExceptionRef{exc}), "ValueError(\"it's bad\")"},
      {Value(ExceptionRef{nullptr}), "None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repr);
    EXPECT_EQ(repr(c.value), c.repr);
  }
  // Unlike repr(), str() adds no quotes to a text; a number reads the same in both.
  EXPECT_EQ(str(Value("as is")), "as is");
  EXPECT_EQ(str(Value(3)), "3");
}

TEST(LogFormatException, ChainOfNestedCausesInnermostFirst) {
  std::exception_ptr chained, plain, foreign, empty_message;
  try {
    try {
      try {
        throw OSError("disk");
      } catch (...) {
        // std::throw_with_nested captures the exception being handled, so each link of the chain
        // has to be thrown from inside a catch block.
        std::throw_with_nested(LookupError("row"));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("multi\nline"));
    }
  } catch (...) {
    chained = std::current_exception();
  }
  try {
    throw std::invalid_argument("bad value");
  } catch (...) {
    plain = std::current_exception();
  }
  try {
    throw 42;
  } catch (...) {
    foreign = std::current_exception();
  }
  try {
    throw ValueError("");
  } catch (...) {
    empty_message = std::current_exception();
  }
  const std::string sep = "\n\nThe above exception was the direct cause of the following exception:\n\n";
  EXPECT_EQ(format_exception(chained),
            "OSError: disk" + sep + "LookupError: row" + sep + "RuntimeError: multi\nline");
  EXPECT_EQ(format_exception(plain), "ValueError: bad value");
  // An int has no message, so the block is the bare type name without ": "; an empty message gives
  // the same form.
  EXPECT_EQ(format_exception(foreign), "Exception");
  EXPECT_EQ(format_exception(empty_message), "ValueError");
  EXPECT_EQ(format_exception(nullptr), "");
  // Only the outermost exception is described here, not its causes.
  EXPECT_EQ(describe_exception(chained).type_name, "RuntimeError");
}

TEST(LogEmit, NeverThrowsAndNamesMethods) {
  struct Throwing : Sink {
    void write(std::string_view, Event) override { throw std::runtime_error("sink down"); }
  };
  struct Recording : Sink {
    std::vector<std::string> methods;
    void write(std::string_view m, Event) override { methods.emplace_back(m); }
  };
  auto saved = get_sink();
  set_sink(std::make_shared<Throwing>());
  // emit() is noexcept, so a sink exception that got past it would end the process rather than
  // fail this expectation.
  EXPECT_NO_THROW(info("a.b", {{"k", 1}}));
  auto rec = std::make_shared<Recording>();
  set_sink(rec);
  debug("a.b");
  info("a.b");
  warning("a.b");
  error("a.b");
  // Called with no exception being handled; the method name is still "error".
  exception("a.b");
  set_sink(saved);
  EXPECT_EQ(rec->methods, (std::vector<std::string>{"debug", "info", "warning", "error", "error"}));
}

TEST(LogRunProcessors, WithoutRendererStillRedacts) {
  // Redaction works per white-space-delimited token: in "x u@d" the "x" stays and only "u@d" is
  // replaced.
  std::string line = run_processors({}, "info", Event{{"event", "a.b"}, {"to", "x u@d"}, {"n", 2}});
  EXPECT_EQ(line, "info event=a.b to=x [indirizzo] n=2");
}

}  // namespace
}  // namespace vokmar::core::log

namespace vokmar::core::log {
namespace {

TEST(LogUserText, KeepsShortTextsAndCutsLongOnesAtACharacter) {
  const std::string e_grave = "\xC3\xA8";
  std::string two_hundred_e;
  // Each of these characters takes two bytes, so 200 of them make 400 bytes yet stay within the
  // limit, which counts code points.
  for (int i = 0; i < 200; ++i) two_hundred_e += e_grave;
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"op-1", "op-1"},
      {std::string(200, 'u'), std::string(200, 'u')},
      {std::string(201, 'u'), std::string(200, 'u') + "..."},
      {std::string(3 * 1024 * 1024, 'u'), std::string(200, 'u') + "..."},
      {two_hundred_e, two_hundred_e},
      {two_hundred_e + "x", two_hundred_e + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(user_text(c.text), Value(c.expected));
  }
}

}  // namespace
}  // namespace vokmar::core::log
