#include "vokmar/signatures/sanitizer.h"

#include <string>

#include <gtest/gtest.h>

namespace vokmar::signatures {
namespace {

// The signature service and the campaign records call the mail core's cleaner by this name; its
// full rule table is in the core's tests.
TEST(SignatureCleaner, IsTheAllowListCleaner) {
  EXPECT_EQ(sanitize_signature_html(""), "");
  EXPECT_EQ(sanitize_signature_html(" \n\t"), "");
  EXPECT_EQ(sanitize_signature_html("<p><b>Mario</b> Rossi</p><script>x()</script>"), "<p><b>Mario</b> Rossi</p>");
  EXPECT_EQ(sanitize_signature_html("<a href=\"javascript:alert(1)\" onclick=\"x\">sito</a>"),
            "<a rel=\"noopener noreferrer\">sito</a>");
}

}  // namespace
}  // namespace vokmar::signatures
