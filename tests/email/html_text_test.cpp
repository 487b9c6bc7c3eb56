// The page scanner that e-mail discovery reads pages with: what it gives for each kind of markup,
// how it resolves character references, and that pages no browser would finish (nesting without
// end, tags and attributes cut off) are read to their end without trouble.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harvest/email_decoding.h"
#include "harvest/html_text.h"

namespace {

struct ReferenceCase {
    std::string input;
    std::string in_text;       // as resolved in text
    std::string in_attribute;  // as resolved in an attribute value
};

TEST(HtmlText, CharacterReferencesResolveAsInABrowser) {
    const std::vector<ReferenceCase> cases{
        {"&amp;", "&", "&"},
        {"info&commat;firma&period;com", "info@firma.com", "info@firma.com"},
        {"&nbsp;x&nbsp", "\u00a0x\u00a0", "\u00a0x\u00a0"},
        {"&CounterClockwiseContourIntegral;", "\u2233", "\u2233"},
        {"&NotEqualTilde;", "\u2242\u0338", "\u2242\u0338"},                // two code points
        {"&notin; &notit;", "\u2209 \u00acit;", "\u2209 &notit;"},         // legacy prefix without ";"
        {"?a=1&copy=2", "?a=1\u00a9=2", "?a=1&copy=2"},                    // query strings keep "&" in attributes
        {"&ampx", "&x", "&ampx"},
        {"&#64;&#x40;&#X40;&#0064", "@@@@", "@@@@"},
        {"&#128;&#x9f;", "\u20ac\u0178", "\u20ac\u0178"},                   // the C1 range as Windows-1252
        {"&#0;&#xD800;&#x110000;&#99999999999999999999;", "\ufffd\ufffd\ufffd\ufffd", "\ufffd\ufffd\ufffd\ufffd"},
        {"&#; &#x; &; & x &unknown; &", "&#; &#x; &; & x &unknown; &", "&#; &#x; &; & x &unknown; &"},
        {"&thisnameislongerthananynamethetableholds;", "&thisnameislongerthananynamethetableholds;",
         "&thisnameislongerthananynamethetableholds;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::resolve_character_references(c.input), c.in_text) << c.input;
        EXPECT_EQ(qx::resolve_character_references(c.input, true), c.in_attribute) << c.input;
    }
}

struct PageCase {
    std::string what;
    std::string page;
    std::string lines;  // page_text_resolved: text runs and attribute values, one per line
};

TEST(HtmlText, EachKindOfMarkupGivesItsText) {
    const std::vector<PageCase> cases{
        {"text and attributes in page order", "<p class=\"a\">x<b id='b'>y</b>z</p>", "a\nx\nb\ny\nz\n"},
        {"unquoted, capitals, blanks around =", "<A HREF = mailto:info&#64;firma.com TITLE=x>", "mailto:info@firma.com\ninfo@firma.com\nx\n"},
        {"empty and valueless attributes", "<input disabled value=\"\" name=q>", "q\n"},
        {"blank-only text is left out", "<ul>\n  <li>a</li>\n  </ul>", "a\n"},
        {"comments are no text", "a<!-- info@gizli.com -->b<!---->c<!-->d", "a\nb\nc\nd\n"},
        {"declarations and processing instructions", "<!DOCTYPE html><?xml version=\"1.0\"?></ >t", "t\n"},
        {"a lone < or & is text", "2 < 3 & 4 > 1", "2 < 3 & 4 > 1\n"},
        {"end tags carry nothing", "</p title=\"x@y.com\">z", "z\n"},
        {"script and style text is raw", "<script>var a='&amp;<b>';</script><STYLE>p{}</style >b",
         "var a='&amp;<b>';\np{}\nb\n"},
        {"a closing tag must be whole", "<script>x</scripty>y</script>", "x</scripty>y\n"},
        {"title resolves references but has no tags", "<title>A &amp; <b>B</b></title>", "A & <b>B</b>\n"},
        {"after plaintext everything is text", "<plaintext><b>&amp;</plaintext>", "<b>&amp;</plaintext>\n"},
        {"CDATA in SVG", "<svg><![CDATA[info@firma.com]]></svg>", "info@firma.com\n"},
        {"a tag cut off by the page's end gives nothing", "<p>yaz</p><a href=\"mailto:x@y.com", "yaz\n"},
        {"an attribute cut off likewise", "<p>yaz<a title='a b c", "yaz\n"},
        {"a comment cut off hides the rest", "yaz<!-- x@y.com", "yaz\n"},
        {"an unclosed script takes the rest", "<script>var x = 1;", "var x = 1;\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(qx::page_text_resolved(c.page), c.lines) << c.what << ": " << c.page;
}

// A page builder's output cut off inside its nesting: no tree is built, so depth costs nothing.
TEST(HtmlText, NestingWithoutEndIsReadToTheEnd) {
    std::string page;
    for (int i = 0; i < 200000; ++i) page += "<div class=k>";
    page += "info&#64;derin.com.tr";
    const std::string text = qx::page_text_resolved(page);
    EXPECT_EQ(text.size(), 200000u * 2 + 18);  // each "k\n" and the address line
    EXPECT_EQ(qx::find_page_email_addresses(page), std::vector<std::string>{"info@derin.com.tr"});
}

}  // namespace
