#pragma once
// A strict reader of the XML answers of WebDAV and S3 servers: it keeps the elements of one namespace
// by local name, their text and their nesting, and refuses everything else with one message.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovrel::remote {

inline constexpr const char* kInvalidXml = "Invalid service XML response";

struct XmlNode {
  // The local name when the element is in the requested namespace (or in none, where admitted);
  // otherwise empty.
  std::string name;
  // The character data directly inside the element, in document order.
  std::string content;
  std::vector<XmlNode> children;

  // The first child of exactly that name.
  const XmlNode* child(std::string_view wanted) const;
  // The content of that child with Unicode white space trimmed from both ends.
  std::optional<std::string> text(std::string_view wanted) const;
};

// Reads a UTF-8 document whose single top element must be `root` in `ns` (compared byte for byte);
// `admit_unqualified` counts elements without a namespace as being in `ns`. At most 63 elements may be
// open at once. Every refusal is kInvalidXml.
Result<XmlNode> xml_tree(std::string_view text, std::string_view ns, std::string_view root, bool admit_unqualified);

}  // namespace tovrel::remote
