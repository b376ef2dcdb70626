#pragma once
// Path rules of the S3 and FTP back ends that the router applies to their locations without a session.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "vfs/records.hpp"

namespace tovrel::router {

// The '/'-separated crumbs of an S3 path; every folder crumb (all but the last, and the last too when
// the path ends in "/") has a path ending in "/".
std::vector<vfs::Crumb> s3_crumbs(std::string_view path);
// Whether an S3 key equals a folder key or lies inside it (the folder must end in "/").
bool s3_is_within(std::string_view key, std::string_view folder);
// The normal form of an FTP path: absolute, no backslash and no control character; empty and "."
// parts dropped, ".." removes the part before it.
Result<std::string> ftp_clean_path(std::string_view path);

}  // namespace tovrel::router
