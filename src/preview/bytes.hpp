#pragma once
// The raw preview: the bytes of a file for the web view to show itself, or one page of a PDF file
// rendered to PNG.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "operations/home.hpp"
#include "router/vfs_router.hpp"

namespace tovrel::preview {

inline constexpr std::uint64_t kBytesLimit = 67108864;
inline constexpr std::uint64_t kRemotePdfLimit = 536870912;
inline constexpr std::uint64_t kPageLimit = 20971520;
inline constexpr std::uint32_t kPageSize = 1600;

Result<std::string> preview_bytes(operations::Home& home, router::VfsRouter& fs, const std::string& location,
                                  std::optional<std::uint32_t> page, const std::string& op_id);

}  // namespace tovrel::preview
