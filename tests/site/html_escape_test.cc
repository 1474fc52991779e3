/*
 * Checks how text, attribute values and links are made fit for an HTML page. Fixed tables give the
 * exact output for markup, control characters, broken UTF-8 and URL schemes, and a run over random
 * bytes checks the properties that must hold for whatever comes in. The URL tests go from the
 * yes-or-no decision, through the replacement of refused links, to the escaped attribute that
 * combines both steps.
 */
#include "site/html_escape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "page_test_util.h"

namespace tarnwick::site {
namespace {

using testing_support::IsValidUtf8;

// The UTF-8 bytes of U+FFFD, the replacement character. It is a std::string so that the rows can
// join it to literals with +.
const std::string kFFFD = "\xEF\xBF\xBD";

// The two outputs differ only for tab, line feed and carriage return: text keeps them as they are,
// an attribute gets them as numeric references.
struct EscapeCase {
  std::string in;
  std::string text;       // AppendHtmlText
  std::string attribute;  // AppendHtmlAttribute
};

// The number of replacement characters is part of the contract. A sequence that starts well but is
// cut short gives one, so E6 8A becomes a single U+FFFD. Where the second byte can never follow
// the first, each byte gives its own, so E0 80 BC becomes three.
TEST(HtmlEscapeTest, EscapesMarkupControlsAndInvalidUtf8) {
  const EscapeCase cases[] = {
      {"plain name.txt", "plain name.txt", "plain name.txt"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
       "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;",
       "&lt;img src=x onerror=alert(1)&gt;"},
      {"a&b \"q\" 'x'", "a&amp;b &#34;q&#34; &#39;x&#39;", "a&amp;b &#34;q&#34; &#39;x&#39;"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r", "tab&#9;lf&#10;cr&#13;"},
      {std::string("nul\0x", 5), "nul" + kFFFD + "x", "nul" + kFFFD + "x"},
      {"bell\x07 esc\x1b del\x7f", "bell" + kFFFD + " esc" + kFFFD + " del" + kFFFD,
       "bell" + kFFFD + " esc" + kFFFD + " del" + kFFFD},
      {"报告 📄 é", "报告 📄 é", "报告 📄 é"},
      // Right-to-left override and mark stay as text.
      {"\u202Etxt.exe \u200F", "\u202Etxt.exe \u200F", "\u202Etxt.exe \u200F"},
      // Invalid UTF-8: stray bytes, overlong forms, surrogates, beyond U+10FFFF, truncation.
      {"a\xFF" "b", "a" + kFFFD + "b", "a" + kFFFD + "b"},
      {"\x80", kFFFD, kFFFD},
      {"\xC0\xBC", kFFFD + kFFFD, kFFFD + kFFFD},  // overlong '<'
      {"\xE0\x80\xBC", kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD},
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD},
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD + kFFFD},
      {"\xE6\x8A", kFFFD, kFFFD},  // a sequence cut short by the end
      {"\xE6\x8A<", kFFFD + "&lt;", kFFFD + "&lt;"},
      {"\xF0\x9F\x93", kFFFD, kFFFD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeHtmlText(c.in), c.text) << "text of " << ::testing::PrintToString(c.in);
    EXPECT_EQ(EscapeHtmlAttribute(c.in), c.attribute)
        << "attribute of " << ::testing::PrintToString(c.in);
    // Starting from a non-empty string shows that the function adds to its output and does not
    // overwrite it.
    std::string appended = "prefix:";
    AppendHtmlText(appended, c.in);
    EXPECT_EQ(appended, "prefix:" + c.text) << "appends to existing text";
  }
}

// Whatever bytes come in, the result is valid UTF-8 without a character that could open or end
// markup or an attribute, and without a control character.
TEST(HtmlEscapeTest, ArbitraryBytesGiveSafeValidUtf8) {
  // The seed is fixed, so a failing input comes up again on the next run.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 3000; ++round) {
    std::string in(static_cast<size_t>(length(rng)), '\0');
    for (char& c : in) c = static_cast<char>(byte(rng));
    for (bool attribute : {false, true}) {
      std::string out = attribute ? EscapeHtmlAttribute(in) : EscapeHtmlText(in);
      ASSERT_TRUE(IsValidUtf8(out)) << ::testing::PrintToString(in);
      // The bytes are read as unsigned: as negative chars, those from 0x80 up would fail the c >=
      // 0x20 test below and be taken for control characters. An ampersand is not checked for, as
      // the escapes themselves contain it.
      for (unsigned char c : out) {
        ASSERT_TRUE(c != '<' && c != '>' && c != '"' && c != '\'')
            << ::testing::PrintToString(in) << " -> " << ::testing::PrintToString(out);
        bool allowedControl = !attribute && (c == '\t' || c == '\n' || c == '\r');
        // From 0x20 up only DEL is barred; below 0x20 only tab, line feed and carriage return may
        // appear, and those only in text.
        ASSERT_TRUE(c >= 0x20 ? c != 0x7F : allowedControl)
            << ::testing::PrintToString(in) << " -> " << ::testing::PrintToString(out);
      }
    }
  }
}

// A colon marks a scheme only if no slash, question mark or hash comes before it, so photos/a:b
// and ?q=a:b are relative and pass. What stands before such a colon must be exactly http or https
// in any letter case; a blank, control character or NUL inside or before it makes the URL refused.
// The explicit length of 8 keeps the NUL and the two characters after it in the string.
TEST(HtmlEscapeTest, OnlyHttpHttpsAndRelativeURLsAreSafe) {
  const struct {
    std::string url;
    bool safe;
  } cases[] = {
      {"http://example.com/a", true},
      {"https://example.com/a%20b", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"HtTp://x/", true},
      {"/a%20b/", true},
      {"/", true},
      {"", true},
      {"#invalid-path", true},
      {"?q=a:b", true},
      {"photos/a:b", true},
      {"cdn.example.com/x", true},
      {"//cdn.example.com/x", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"vbscript:msgbox(1)", false},
      {"mailto:a@b", false},
      {"ftp://example.com/", false},
      {" javascript:alert(1)", false},
      {"\x01javascript:alert(1)", false},
      {"\tjavascript:alert(1)", false},
      {"java\tscript:alert(1)", false},
      {"java\nscript:alert(1)", false},
      {"http :x", false},
      {std::string("https\0:x", 8), false},
      // A host and port without a scheme reads as the scheme "cdn.example.com".
      {"cdn.example.com:8080/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSafeURL(c.url), c.safe) << ::testing::PrintToString(c.url);
    // A URL that passes comes back unchanged, without any escaping; a refused one is replaced
    // whole by a lone hash.
    EXPECT_EQ(SafeURL(c.url), c.safe ? std::string_view(c.url) : std::string_view("#"))
        << ::testing::PrintToString(c.url);
  }
}

// The scheme decides first and escaping follows, so the quotes in javascript:alert("x") never
// reach the output, while an accepted URL keeps all its characters in escaped form.
TEST(HtmlEscapeTest, SafeURLAttributeEscapesWhatPasses) {
  const struct {
    std::string url;
    std::string want;
  } cases[] = {
      {"https://cdn.example.com/a&b\"c'd<e>",
       "https://cdn.example.com/a&amp;b&#34;c&#39;d&lt;e&gt;"},
      {"/x%20y/", "/x%20y/"},
      {"javascript:alert(\"x\")", "#"},
      {"data:text/html;base64,PHNjcmlwdD4=", "#"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendSafeURLAttribute(out, c.url);
    EXPECT_EQ(out, c.want) << ::testing::PrintToString(c.url);
  }
}

}  // namespace
}  // namespace tarnwick::site
