/*
 * Checks the account screens' text converters, mostly with tables that pair an input with its
 * exact output. The tables follow a text's path: markdown or feature JSON becomes HTML, the
 * sanitizer strips what may not be shown, and remote pictures travel as encoded sources. Chat
 * text, plain text and the style sheet have checks of their own. Since most rows compare whole
 * strings, even a changed space or attribute order in the output fails them.
 */
#include <gtest/gtest.h>

#include "app/screens/account/html_sanitizer.h"
#include "app/screens/account/linkified_text.h"
#include "app/screens/account/picture_source.h"
#include "app/screens/account/plan_features.h"
#include "app/screens/account/qstring_printer_for_tests.h"
#include "app/screens/account/rich_text.h"
#include "app/screens/account/rich_text_styles.h"

namespace nerovik::account {
namespace {

// One table row: `text` goes in, `html` has to come out exactly, and `name` tells the failing row
// from its close neighbours.
struct Conversion {
  const char* name;
  QString text;
  QString html;
};

// contentToHtml picks the form from the text itself: HTML passes through (a full page is cut down
// to its body), a JSON feature list becomes nv-feat items, the rest is read as markdown. Near
// misses stay text: seven hashes make no heading, the asterisks in 2*3*4 no emphasis. An unclosed
// fence takes in everything to the end, indent and blank line included.
TEST(RichTextTest, ContentToHtmlFollowsTheEdgeList) {
  const Conversion cases[] = {
      {"empty", QString(), QString()},
      {"blank", QStringLiteral(" \n\t \r\n"), QString()},
      {"heading", QStringLiteral("# Title"), QStringLiteral("<h1>Title</h1>")},
      {"seven hashes", QStringLiteral("####### x"), QStringLiteral("<p>####### x</p>")},
      {"two lines", QStringLiteral("a\nb"), QStringLiteral("<p>a<br>b</p>")},
      {"crlf lines", QStringLiteral("a\r\nb"), QStringLiteral("<p>a<br>b</p>")},
      {"two paragraphs", QStringLiteral("a\n\nb"), QStringLiteral("<p>a</p><p>b</p>")},
      {"lists", QStringLiteral("- x\n- y\n1. z"),
       QStringLiteral("<ul><li>x</li><li>y</li></ul><ol><li>z</li></ol>")},
      {"other bullets", QStringLiteral("• a\n· b\n2、 c\n3) d"),
       QStringLiteral("<ul><li>a</li><li>b</li></ul><ol><li>c</li><li>d</li></ol>")},
      {"done task", QStringLiteral("- [x] done"), QStringLiteral("<ul><li>☑ done</li></ul>")},
      {"open task", QStringLiteral("- [ ] todo"), QStringLiteral("<ul><li>☐ todo</li></ul>")},
      {"table", QStringLiteral("| A | B |\n|---|---|\n| 1 | 2 |"),
       QStringLiteral("<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>")},
      // One tag anywhere makes the whole text HTML, fenced or not.
      {"fenced html", QStringLiteral("```html\n<b>\n```"), QStringLiteral("```html\n<b>\n```")},
      {"fenced code", QStringLiteral("```\n<x> & *y*\n```"),
       QStringLiteral("<pre><code>&lt;x&gt; &amp; *y*</code></pre>")},
      {"unclosed fence", QStringLiteral("text\n```\n  code\n\nmore"),
       QStringLiteral("<p>text</p><pre><code>  code\n\nmore</code></pre>")},
      {"greater than", QStringLiteral("5 > 3"), QStringLiteral("<p>5 &gt; 3</p>")},
      {"emphasis", QStringLiteral("**a** and *b*"), QStringLiteral("<p><b>a</b> and <i>b</i></p>")},
      {"asterisks in a product", QStringLiteral("2*3*4"), QStringLiteral("<p>2*3*4</p>")},
      {"strike and code", QStringLiteral("~~old~~ `x`"),
       QStringLiteral("<p><s>old</s> <code>x</code></p>")},
      {"quote and rule", QStringLiteral("> said\n---"),
       QStringLiteral("<blockquote>said</blockquote><hr>")},
      {"link", QStringLiteral("[site](https://a.example/x)"),
       QStringLiteral("<p><a href=\"https://a.example/x\">site</a></p>")},
      {"html kept", QStringLiteral("Hello <b>x</b>"), QStringLiteral("Hello <b>x</b>")},
      {"html page",
       QStringLiteral("<html><head><title>t</title></head><body><p>x</p></body></html>"),
       QStringLiteral("<p>x</p>")},
      {"escaped line break", QStringLiteral("One.\\nTwo."), QStringLiteral("<p>One.<br>Two.</p>")},
      {"feature json", QStringLiteral("[\"**Fast**\", {\"name\": \"Ads\", \"support\": 0}]"),
       QStringLiteral("<ul class=\"nv-feat\"><li>✓ <b>Fast</b></li>"
                      "<li class=\"off\">✗ <s>Ads</s></li></ul>")},
      // A quote in a picture or link address would end the attribute and start another.
      {"quote in a picture address", QStringLiteral("![a](x\"onerror=y)"),
       QStringLiteral("<p><img src=\"x&quot;onerror=y\" alt=\"a\"></p>")},
      {"quote in a picture text", QStringLiteral("![a\"b](x)"),
       QStringLiteral("<p><img src=\"x\" alt=\"a&quot;b\"></p>")},
      {"quote in a link address", QStringLiteral("[t](u\"style=x)"),
       QStringLiteral("<p><a href=\"u&quot;style=x\">t</a></p>")},
  };
  for (const Conversion& c : cases) {
    EXPECT_EQ(contentToHtml(c.text), c.html) << c.name;
  }
  // The markdown converter on its own escapes what a fence holds.
  EXPECT_EQ(markdownToHtml(QStringLiteral("```html\n<b>\n```")),
            QStringLiteral("<pre><code>&lt;b&gt;</code></pre>"));
}

// The list may sit under `features`, `list` or `content`, and an item's label under `title`,
// `name` or `feature`. In the second row " b " is trimmed, the text "true" counts as switched on,
// and the object with an empty name yields no item. Words in front of the JSON make the answer
// nullopt.
TEST(RichTextTest, PlanFeaturesNeedANonEmptyListOfTextsOrObjects) {
  const struct {
    QString text;
    std::optional<QString> html;
  } cases[] = {
      {QStringLiteral("{\"features\": [\"a\"]}"),
       QStringLiteral("<ul class=\"nv-feat\"><li>✓ a</li></ul>")},
      {QStringLiteral("{\"list\": [{\"title\": \" b \", \"enable\": \"true\"}, {\"name\": \"\"}]}"),
       QStringLiteral("<ul class=\"nv-feat\"><li>✓ b</li></ul>")},
      {QStringLiteral("{\"content\": [{\"feature\": \"c\", \"supported\": false}]}"),
       QStringLiteral("<ul class=\"nv-feat\"><li class=\"off\">✗ <s>c</s></li></ul>")},
      {QStringLiteral("[]"), std::nullopt},
      {QStringLiteral("[1]"), std::nullopt},
      {QStringLiteral("{\"other\": [\"a\"]}"), std::nullopt},
      {QStringLiteral("[not json"), std::nullopt},
      {QStringLiteral("a [\"x\"]"), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(planFeaturesHtml(c.text), c.html) << c.text.toStdString();
}

// safeRichText converts and sanitizes in one call, so markdown and HTML share a table. An unknown
// tag vanishes but leaves its text (the iframe leaves `in`), while a script element goes with its
// content. Entities in an address are decoded before its scheme is judged, so the href with a
// numeric entity for the s is still read as javascript and dropped.
TEST(RichTextTest, HostileTextsComeOutInert) {
  // Taken from the function itself, so the row below holds whatever the encoding is; the next test
  // checks the encoding by a round trip.
  const QString picture = pictureSourceFor(QStringLiteral("https://cdn.example/p.png"));
  // The script link row ends in a bracket because a markdown link stops at the first closing one:
  // the address is `javascript:alert(1` and the last bracket stays as text.
  const Conversion cases[] = {
      {"local file picture", QStringLiteral("<img src=file:///etc/passwd>x"), QStringLiteral("x")},
      {"relative picture", QStringLiteral("<p><img src=\"secret.png\"></p>"),
       QStringLiteral("<p></p>")},
      {"markdown quote escape", QStringLiteral("![a](x\"onerror=y)"), QStringLiteral("<p></p>")},
      {"script link", QStringLiteral("[go](javascript:alert(1))"),
       QStringLiteral("<p><a>go</a>)</p>")},
      {"script href", QStringLiteral("<a href=\"JavaScript:alert(1)\" onclick=\"x\">go</a>"),
       QStringLiteral("<a>go</a>")},
      {"entity-hidden script href", QStringLiteral("<a href=\"java&#115;cript:x\">go</a>"),
       QStringLiteral("<a>go</a>")},
      {"remote picture goes through the guard",
       QStringLiteral("<img src='https://cdn.example/p.png' style=\"x\" alt=\"A&quot;\">"),
       QStringLiteral("<img src=\"") + picture + QStringLiteral("\" alt=\"A&quot;\">")},
      {"unknown tags keep their text",
       QStringLiteral("<font color=red><b>bold</b></font><iframe src=x>in</iframe>"),
       QStringLiteral("<b>bold</b>in")},
      {"script element", QStringLiteral("<p>a</p><script>steal()</script>"),
       QStringLiteral("<p>a</p>")},
      {"unbalanced tags", QStringLiteral("<b>open <i>both<p>x</ul></b>"),
       QStringLiteral("<b>open <i>both<p>x</ul></b>")},
      {"unfinished tag", QStringLiteral("<p>a<img src=\"https://cdn.example/p.png\""),
       QStringLiteral("<p>a&lt;img src=\"https://cdn.example/p.png\"")},
      {"comment and stray bracket", QStringLiteral("<p>1 <!-- <img src=x> --> < 2</p>"),
       QStringLiteral("<p>1  &lt; 2</p>")},
      {"class kept, style dropped", QStringLiteral("<li class=\"off\" style=\"color:red\">x</li>"),
       QStringLiteral("<li class=\"off\">x</li>")},
  };
  for (const Conversion& c : cases) {
    EXPECT_EQ(safeRichText(c.text), c.html) << c.name;
  }
}

TEST(RichTextTest, PictureSourcesCarryOnlyRemoteAddresses) {
  const struct {
    QString address;
    bool accepted;
  } cases[] = {
      {QStringLiteral("https://cdn.example/a.png?x=1&y=2"), true},
      {QStringLiteral("HTTP://cdn.example/a.png"), true},
      {QStringLiteral("http://127.0.0.1:47890/api"), true},  // refused later, by the loader
      {QStringLiteral("file:///etc/passwd"), false},
      {QStringLiteral("data:image/png;base64,AAAA"), false},
      {QStringLiteral("//cdn.example/a.png"), false},
      {QStringLiteral("a.png"), false},
      {QStringLiteral("https:///nohost"), false},
  };
  for (const auto& c : cases) {
    const QString source = pictureSourceFor(c.address);
    EXPECT_EQ(!source.isEmpty(), c.accepted) << c.address.toStdString();
    // A refused address has an empty source, which the prefix check below would count as a
    // failure.
    if (!c.accepted) continue;
    const QString prefix = QStringLiteral("image://nvpicture/");
    ASSERT_TRUE(source.startsWith(prefix));
    EXPECT_EQ(pictureUrlFromId(source.mid(prefix.size())), QUrl(c.address));
  }
  EXPECT_FALSE(pictureUrlFromId(QStringLiteral("not base64!")).isValid());
  // Well-formed base64 around a file address is refused too: decoding applies the address rule
  // again instead of relying on the id having come from pictureSourceFor.
  EXPECT_FALSE(pictureUrlFromId(
                   QString::fromLatin1(
                       QByteArray("file:///etc/passwd").toBase64(QByteArray::Base64UrlEncoding)))
                   .isValid());
}

// Pictures disappear with their text, links keep only their label, and underscores go even inside
// a word. An ordered item keeps its number while bullets and quote marks are dropped. The entity
// row fixes the decoding order: the ampersand comes first, and the `lt` entity this uncovers is
// then decoded as well.
TEST(RichTextTest, PlainTextDropsTagsMarksAndEntities) {
  const struct {
    QString text;
    QString plain;
  } cases[] = {
      {QStringLiteral("## Hello **world**"), QStringLiteral("Hello world")},
      {QStringLiteral("<p>a</p><p>b</p>"), QStringLiteral("a b")},
      {QStringLiteral("see [the site](https://x.example) ![pic](p.png)"),
       QStringLiteral("see the site")},
      {QStringLiteral("a<br/>b<BR>c"), QStringLiteral("a b c")},
      {QStringLiteral("- one\n> two\n1. three"), QStringLiteral("one two 1. three")},
      {QStringLiteral("&amp;lt; &quot;q&quot; &#39;s&#39; &ldquo;d&rdquo;&nbsp;x"),
       QStringLiteral("< \"q\" 's' “d” x")},
      {QStringLiteral("snake_case_name"), QStringLiteral("snakecasename")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plainTextOf(c.text), c.plain) << c.text.toStdString();
  // Cached answers stay the same however many other texts pass through.
  for (int i = 0; i < 450; ++i)
    plainTextOf(QString::number(i));
  // The table's first text again, after 450 others: a kept answer and a newly computed one have to
  // read the same.
  EXPECT_EQ(plainTextOf(QStringLiteral("## Hello **world**")), QStringLiteral("Hello world"));
}

// Without markdown, only lower-case http and https addresses become links. The full-width comma
// ends an address but an ASCII full stop does not, so `b=2.` keeps its dot in both href and label.
// With markdown allowed, a text without marks still gets no paragraph around it, and one with
// marks is sanitized too, which costs the javascript link its href.
TEST(RichTextTest, ChatTextLinksAddressesOrShowsMarkdown) {
  const struct {
    QString text;
    bool allowMarkdown;
    QString html;
  } cases[] = {
      {QStringLiteral("见 https://a.example/x，谢谢"), false,
       QStringLiteral("见 <a href=\"https://a.example/x\">https://a.example/x</a>，谢谢")},
      {QStringLiteral("go http://a.example/?a=1&b=2. now"), false,
       QStringLiteral(
           "go <a href=\"http://a.example/?a=1&amp;b=2.\">http://a.example/?a=1&amp;b=2.</a> now")},
      {QStringLiteral("HTTPS://A.EXAMPLE"), false, QStringLiteral("HTTPS://A.EXAMPLE")},
      {QStringLiteral("a <b>\nb"), false, QStringLiteral("a &lt;b&gt;<br>b")},
      {QStringLiteral("1. first"), false, QStringLiteral("1. first")},
      {QStringLiteral("1. first"), true, QStringLiteral("<ol><li>first</li></ol>")},
      {QStringLiteral("plain words"), true, QStringLiteral("plain words")},
      {QStringLiteral("**x** [y](javascript:z)"), true, QStringLiteral("<p><b>x</b> <a>y</a></p>")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageHtml(c.text, c.allowMarkdown), c.html) << c.text.toStdString();
  }
}

TEST(RichTextTest, StylesWriteOpaqueHexColoursAndTheHeadingSize) {
  EXPECT_EQ(cssHexColor(QColor::fromRgbF(1.0f, 0.5f, 0.0f, 0.3f)), QStringLiteral("#ff8000"));
  EXPECT_EQ(cssHexColor(QColor(0x12, 0xab, 0x0f, 0x40)), QStringLiteral("#12ab0f"));
  // The divider is black with an alpha of 0x1f, so the border check below also shows that the
  // sheet writes it as solid #000000.
  const RichTextColours colours{QColor(0x11, 0x11, 0x11), QColor(0x99, 0x99, 0x99),
                                QColor(0xee, 0xee, 0xee), QColor(0, 0, 0, 0x1f)};
  const QString sheet = richTextStyleSheet(colours, 13.5);
  // The heading size is the base plus 1.5, not times 1.5: 13.5 + 1.5 = 15.0, with one decimal.
  EXPECT_TRUE(sheet.contains(QStringLiteral("font-size: 15.0px"))) << sheet.toStdString();
  EXPECT_TRUE(sheet.contains(QStringLiteral("border: 1px solid #000000"))) << sheet.toStdString();
  EXPECT_TRUE(sheet.contains(QStringLiteral("li.off, .nv-feat li.off { color: #999999; }")));
  // No content gives no sheet either, so the result can still be tested for emptiness.
  EXPECT_EQ(styledRichText(QString(), colours, 14), QString());
  EXPECT_TRUE(styledRichText(QStringLiteral("<p>x</p>"), colours, 14)
                  .startsWith(QStringLiteral("<style>")));
}

}  // namespace
}  // namespace nerovik::account
