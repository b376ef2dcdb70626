#include "remote/xml_tree.hpp"

#include <gtest/gtest.h>

namespace tovrel::remote {
namespace {

// The tree written compactly: name, "=" and the content in quotes when there is any, then the children
// in brackets.
std::string shape(const XmlNode& n) {
  std::string out = n.name.empty() ? "?" : n.name;
  if (!n.content.empty()) out += "=\"" + n.content + "\"";
  if (!n.children.empty()) {
    out += "[";
    for (std::size_t i = 0; i < n.children.size(); ++i) out += (i ? "," : "") + shape(n.children[i]);
    out += "]";
  }
  return out;
}

constexpr const char* kS3 = "http://s3.amazonaws.com/doc/2006-03-01/";

TEST(XmlTree, ReadsElementsOfTheRequestedNamespace) {
  struct Case {
    const char* text;
    const char* ns;
    const char* root;
    bool unqualified;
    const char* shape;  // nullptr: refused
  };
  const Case cases[] = {
      // A prefix bound to the namespace and a default namespace give the same tree.
      {R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>/a</d:href></d:response></d:multistatus>)",
       "DAV:", "multistatus", false, "multistatus[response[href=\"/a\"]]"},
      {R"(<multistatus xmlns="DAV:"><response><href>/a</href></response></multistatus>)", "DAV:", "multistatus", false,
       "multistatus[response[href=\"/a\"]]"},
      // Without a namespace: refused for WebDAV, admitted for S3.
      {"<multistatus><response/></multistatus>", "DAV:", "multistatus", false, nullptr},
      {"<Error><Code>NoSuchKey</Code></Error>", kS3, "Error", true, "Error[Code=\"NoSuchKey\"]"},
      {R"(<Error xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Code>X</Code></Error>)", kS3, "Error", true,
       "Error[Code=\"X\"]"},
      // Another namespace: the element and its children stay, without names.
      {R"(<d:multistatus xmlns:d="DAV:" xmlns:x="urn:x"><x:prop><d:href>h</d:href><x:y/></x:prop></d:multistatus>)",
       "DAV:", "multistatus", false, "multistatus[?[href=\"h\",?]]"},
      // The namespace compares byte for byte.
      {R"(<multistatus xmlns="dav:"/>)", "DAV:", "multistatus", false, nullptr},
      // A default namespace undone inside.
      {R"(<multistatus xmlns="DAV:"><x xmlns=""><href/></x></multistatus>)", "DAV:", "multistatus", false,
       "multistatus[?[?]]"},
      // Text split by a comment, a CDATA section and references is one text; attributes are dropped.
      {"<r a=\"1\">ab<!-- c -->cd<![CDATA[<e>]]>f&amp;g&lt;&gt;&apos;&quot;&#65;&#x42;</r>", "", "r", true,
       "r=\"abcd<e>f&g<>'\"AB\""},
      // Line ends become LF; a CR written as a reference stays.
      {"<r>a\r\nb\rc&#13;</r>", "", "r", true, "r=\"a\nb\nc\r\""},
      // Processing instructions and the declaration are skipped; text beside the top element goes.
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<?pi x?><r><?pi y?>t</r>\n", "", "r", true, "r=\"t\""},
      // White space after an end tag's name.
      {"<r><a>x</a  ></r >", "", "r", true, "r[a=\"x\"]"},
      {"<r/>", "", "r", true, "r"},
      // Refused: other entities, a document type, bad references, malformed markup, wrong roots.
      {"<r>&nbsp;</r>", "", "r", true, nullptr},
      {"<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", "", "r", true, nullptr},
      {"<!DOCTYPE r><r/>", "", "r", true, nullptr},
      {"<r>&#0;</r>", "", "r", true, nullptr},
      {"<r>&#xZZ;</r>", "", "r", true, nullptr},
      {"<r>&;</r>", "", "r", true, nullptr},
      {"<r>&amp</r>", "", "r", true, nullptr},
      {"<r><a></b></r>", "", "r", true, nullptr},
      {"<r><a></r>", "", "r", true, nullptr},
      {"<r>", "", "r", true, nullptr},
      {"<r/><r/>", "", "r", true, nullptr},
      {"", "", "r", true, nullptr},
      {"text only", "", "r", true, nullptr},
      {"<q/>", "", "r", true, nullptr},
      {"<R/>", "", "r", true, nullptr},
      {R"(<d:r xmlns:d=""/>)", "", "r", true, nullptr},
      // A prefix that no declaration binds.
      {"<d:r/>", "", "r", true, nullptr},
  };
  for (const Case& c : cases) {
    auto tree = xml_tree(c.text, c.ns, c.root, c.unqualified);
    if (!c.shape) {
      ASSERT_FALSE(tree) << c.text << " gave " << shape(*tree);
      EXPECT_EQ(tree.error().message, "Invalid service XML response");
    } else {
      ASSERT_TRUE(tree) << c.text;
      EXPECT_EQ(shape(*tree), c.shape) << c.text;
    }
  }
}

TEST(XmlTree, NestingStopsAt63OpenElements) {
  auto nested = [](int depth, bool empty_inside) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<r>";
    if (empty_inside) text += "<e/>";
    for (int i = 0; i < depth; ++i) text += "</r>";
    return text;
  };
  EXPECT_TRUE(xml_tree(nested(63, false), "", "r", true));
  EXPECT_TRUE(xml_tree(nested(63, true), "", "r", true));  // an empty element is never open
  EXPECT_FALSE(xml_tree(nested(64, false), "", "r", true));
  EXPECT_FALSE(xml_tree(nested(10000, false), "", "r", true));
}

TEST(XmlTree, ChildAndTextFindByExactName) {
  auto tree = MUST(xml_tree(
      R"(<d:prop xmlns:d="DAV:" xmlns:o="urn:o"><o:getetag>other</o:getetag><d:getetag>  "e1"
</d:getetag><d:getetag>second</d:getetag><d:blank>  </d:blank><d:Blank>x</d:Blank></d:prop>)",
      "DAV:", "prop", false));
  EXPECT_EQ(tree.text("getetag"), "\"e1\"");                // the first of that name, trimmed
  EXPECT_EQ(tree.child("getetag")->content, "  \"e1\"\n");  // stored untrimmed
  EXPECT_EQ(tree.text("blank"), "");
  EXPECT_EQ(tree.text("Blank"), "x");
  EXPECT_EQ(tree.text("missing"), std::nullopt);
  EXPECT_EQ(tree.child(""), &tree.children[0]);  // the unnamed element is found only by the empty name
}

}  // namespace
}  // namespace tovrel::remote
