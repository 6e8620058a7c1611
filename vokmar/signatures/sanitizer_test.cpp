#include "vokmar/signatures/sanitizer.h"

#include <string>

#include <gtest/gtest.h>

namespace vokmar::signatures {
namespace {

struct Case {
  std::string name;
  std::string raw;
  std::string cleaned;
};

class StrictSignatureCleaner : public ::testing::TestWithParam<Case> {};

TEST_P(StrictSignatureCleaner, KeepsTextAndDropsEveryTag) {
  EXPECT_EQ(sanitize_signature_html(GetParam().raw), GetParam().cleaned);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictSignatureCleaner,
    ::testing::Values(
        Case{"empty", "", ""}, Case{"blank", " \n\t\u00a0", ""},
        Case{"plain_text_kept", "Mario Rossi &amp; Figli", "Mario Rossi &amp; Figli"},
        Case{"allowed_looking_tags_dropped_too", "<p><b>Mario</b> Rossi</p>", "Mario Rossi"},
        Case{"link_dropped_text_kept", "<a href=\"javascript:alert(1)\">sito</a>", "sito"},
        Case{"script_dropped_with_content", "Ciao<script>alert('x')</script>!", "Ciao!"},
        Case{"script_in_capitals", "A<SCRIPT type=x>bad()</ScRiPt >B", "AB"},
        Case{"style_only_gives_empty", "<style>p{color:red}</style>  ", ""},
        Case{"script_only_gives_empty", "<script>x</script>", ""},
        Case{"unclosed_script_drops_rest", "A<script>never closed <b>", "A"},
        Case{"comment_dropped", "A<!-- <script>x</script> -->B", "AB"},
        Case{"quoted_gt_inside_attribute", "<img alt=\"a>b\" src=x onerror=alert(1)>Firma", "Firma"},
        Case{"unclosed_tag_drops_rest", "Firma <img src=x onerror=alert(1)", "Firma "},
        Case{"stray_angles_escaped", "1 < 2 > 0", "1 &lt; 2 &gt; 0"},
        Case{"declaration_dropped", "<!DOCTYPE html><?xml x?>Testo", "Testo"},
        Case{"utf8_kept", "<i>Città</i> – 😀", "Città – 😀"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vokmar::signatures
