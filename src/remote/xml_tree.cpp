// The tree reader over expat. Expat resolves namespaces (element names arrive as the namespace name, a
// separator and the local name, or the local name alone when the element has none), checks the markup
// and the character references, and refuses every entity other than the five predefined ones since a
// document type declaration, the only place another could be declared, is refused here first.
#include "remote/xml_tree.hpp"

#include <expat.h>

#include <memory>

#include "core/text.hpp"

namespace tovrel::remote {

const XmlNode* XmlNode::child(std::string_view wanted) const {
  for (const auto& c : children)
    if (c.name == wanted) return &c;
  return nullptr;
}

std::optional<std::string> XmlNode::text(std::string_view wanted) const {
  const XmlNode* c = child(wanted);
  if (!c) return std::nullopt;
  return std::string(text::trim(c->content));
}

namespace {

constexpr char kSeparator = '\x01';    // cannot occur in XML text, so not in a namespace name either
constexpr std::size_t kMaxStack = 64;  // the document node and 63 open elements

struct Builder {
  XML_Parser parser = nullptr;
  std::string_view text;
  std::string_view ns;
  bool admit_unqualified = false;
  std::vector<XmlNode> stack;
  bool refused = false;

  void refuse() {
    refused = true;
    XML_StopParser(parser, XML_FALSE);
  }

  // Whether the start tag being reported is an empty-element tag ("<x/>").
  bool empty_element_tag() const {
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    const int count = XML_GetCurrentByteCount(parser);
    if (at < 0 || count < 2) return false;
    const auto end = static_cast<std::size_t>(at) + static_cast<std::size_t>(count);
    return end <= text.size() && text[end - 2] == '/' && text[end - 1] == '>';
  }

  std::string local_name(std::string_view qualified) const {
    const auto sep = qualified.rfind(kSeparator);
    if (sep == std::string_view::npos) return admit_unqualified ? std::string(qualified) : std::string();
    if (qualified.substr(0, sep) != ns) return std::string();
    return std::string(qualified.substr(sep + 1));
  }

  static void on_start(void* self, const XML_Char* name, const XML_Char**) {
    auto* b = static_cast<Builder*>(self);
    if (b->refused) return;
    XmlNode node;
    node.name = b->local_name(name);
    b->stack.push_back(std::move(node));
    // An empty-element tag is closed at once, so it never counts as open.
    if (b->stack.size() > kMaxStack && !b->empty_element_tag()) b->refuse();
  }

  static void on_end(void* self, const XML_Char*) {
    auto* b = static_cast<Builder*>(self);
    if (b->refused) return;
    if (b->stack.size() <= 1) return b->refuse();
    XmlNode node = std::move(b->stack.back());
    b->stack.pop_back();
    b->stack.back().children.push_back(std::move(node));
  }

  static void on_text(void* self, const XML_Char* data, int length) {
    auto* b = static_cast<Builder*>(self);
    if (b->refused || b->stack.empty()) return;
    b->stack.back().content.append(data, static_cast<std::size_t>(length));
  }

  static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Builder*>(self)->refuse();
  }

  static void on_skipped_entity(void* self, const XML_Char*, int) { static_cast<Builder*>(self)->refuse(); }
};

}  // namespace

Result<XmlNode> xml_tree(std::string_view text, std::string_view ns, std::string_view root, bool admit_unqualified) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail(Error(kInvalidXml));
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS("UTF-8", kSeparator), &XML_ParserFree);
  if (!parser) return fail(Error(kInvalidXml));
  Builder b;
  b.parser = parser.get();
  b.text = text;
  b.ns = ns;
  b.admit_unqualified = admit_unqualified;
  b.stack.emplace_back();  // the document node
  XML_SetUserData(parser.get(), &b);
  XML_SetElementHandler(parser.get(), &Builder::on_start, &Builder::on_end);
  XML_SetCharacterDataHandler(parser.get(), &Builder::on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), &Builder::on_doctype);
  XML_SetSkippedEntityHandler(parser.get(), &Builder::on_skipped_entity);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  const auto status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
  if (status != XML_STATUS_OK || b.refused) return fail(Error(kInvalidXml));
  if (b.stack.size() != 1 || b.stack.front().children.size() != 1) return fail(Error(kInvalidXml));
  XmlNode top = std::move(b.stack.front().children.front());
  if (top.name != root) return fail(Error(kInvalidXml));
  return top;
}

}  // namespace tovrel::remote
