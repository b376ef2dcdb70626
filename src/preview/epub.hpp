#pragma once
// The cover picture of an EPUB book, found through its container, package document and pages, and
// returned as the stored bytes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tovrel::preview::epub {

inline constexpr std::uint64_t kXmlLimit = 4194304;
inline constexpr std::uint64_t kPictureLimit = 33554432;

struct Tag {
  std::string name;
  std::map<std::string, std::string> attrs;
};

class Archive;

Result<std::string> cover(const std::string& path);
std::vector<Tag> tags(const std::string& text);
std::string resolve(const std::string& base, const std::string& href);

}  // namespace tovrel::preview::epub
