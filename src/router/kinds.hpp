#pragma once
// The kinds of location, one row each: how a location of the kind is written, the name the sidebar and
// the page give it, the remote service its failures are classified under, what its locations can do,
// and the texts the page shows for its servers. The location parser, the router (routing, pools,
// connects, the sidebar, capabilities), the failure records and the page's server targets (printed into
// web/src/ipc/commands.gen.ts by `tovrel-catalogue`) all read this table: adding a back end adds its row
// here and its code.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "vfs/records.hpp"

namespace tovrel::router {

// The kinds of saved servers, in this order.
enum class SavedKind : std::uint8_t { S3, WebDav, Ftp };

// The remote service a location belongs to, for classifying its errors.
enum class Service : std::uint8_t { ssh, s3, webdav, ftp, drive };

struct LocationKind {
  std::string_view name;           // the sidebar's device kind and the page's kind: "local", "ssh", "s3" …
  std::string_view scheme;         // what a location of the kind begins with: "ssh://"
  std::string_view key_prefix;     // what precedes a server's key in its server key: "s3:"; empty for SSH (the
                                   // host is the key) and for kinds without servers
  std::optional<Service> service;  // remote kinds only
  std::string_view service_name;   // the service as failure records name it: "drive"
  std::optional<SavedKind> saved;  // saved-server kinds only
  std::string_view label;          // the kind in the core's messages: "S3: not connected …"
  std::string_view bad_id;         // the refusal of a saved-server location whose id is not one
  // What the kind's locations can do. A local path can do everything unless it lies under a GVfs mount,
  // which is what the local row describes.
  vfs::Capabilities capabilities;
  // The page's texts of the kind's servers.
  std::string_view title;             // the kind's name: "FTP / FTPS"
  std::string_view default_label;     // a server's label while it has no saved name; empty: the server's key
  std::string_view description;       // a server's description; "{label}" stands for its label
  std::string_view start_folder;      // the folder a server opens at when none is saved ("" is the root)
  std::string_view placeholder_root;  // the one root a server without a live session shows in the sidebar
  // Why a trash request on the kind's locations is refused, where the kind says it in its own words;
  // empty: the command layer's general refusal.
  std::string_view no_trash;
};

// The capabilities that name exactly these flags (and `rename` as given).
constexpr vfs::Capabilities only(std::initializer_list<bool vfs::Capabilities::*> flags,
                                 std::optional<bool> rename = std::nullopt) {
  vfs::Capabilities c{false, rename, false, false, false, false, false, false, false, false};
  for (auto flag : flags) c.*flag = true;
  return c;
}

namespace can {
using C = vfs::Capabilities;
inline constexpr auto write = &C::write;
inline constexpr auto trash = &C::trash;
inline constexpr auto open_external = &C::open_external;
inline constexpr auto preview = &C::preview;
inline constexpr auto terminal = &C::terminal;
inline constexpr auto shell = &C::shell;
inline constexpr auto permissions = &C::permissions;
}  // namespace can

// Every kind, in the sidebar's order.
inline constexpr std::array<LocationKind, 7> kLocationKinds{{
    {.name = "local",
     .scheme = "local://",
     .capabilities = only({can::write, can::open_external, can::preview, can::terminal, can::shell})},
    {.name = "ssh",
     .scheme = "ssh://",
     .service = Service::ssh,
     .service_name = "ssh",
     .label = "SSH",
     .capabilities = only({can::write, can::preview, can::shell, can::permissions}),
     .title = "SSH",
     .description = "{label} · SSH / SFTP",
     .start_folder = "~",
     .placeholder_root = "File System"},
    {.name = "gdrive",
     .scheme = "gdrive://",
     .key_prefix = "gdrive:",
     .service = Service::drive,
     .service_name = "drive",
     .label = "Google Drive",
     .capabilities = only({can::write, can::trash, can::preview}),
     .title = "Google Drive",
     .description = "{label} · Google Drive",
     .start_folder = "My Drive",
     .placeholder_root = "Google Drive"},
    {.name = "s3",
     .scheme = "s3://",
     .key_prefix = "s3:",
     .service = Service::s3,
     .service_name = "s3",
     .saved = SavedKind::S3,
     .label = "S3",
     .bad_id = "S3: add this bucket in Connect to Server first",
     .capabilities = only({can::write, can::preview}),
     .title = "S3",
     .default_label = "S3",
     .description = "S3 bucket",
     .placeholder_root = "S3",
     .no_trash = "S3 has no recoverable trash in Tovrel; bucket versioning remains provider-managed"},
    {.name = "webdav",
     .scheme = "webdav://",
     .key_prefix = "webdav:",
     .service = Service::webdav,
     .service_name = "webdav",
     .saved = SavedKind::WebDav,
     .label = "WebDAV",
     .bad_id = "WebDAV: invalid connection identifier",
     .capabilities = only({can::write, can::preview}),
     .title = "WebDAV",
     .default_label = "WebDAV",
     .description = "WebDAV server",
     .placeholder_root = "WebDAV"},
    {.name = "ftp",
     .scheme = "ftp://",
     .key_prefix = "ftp:",
     .service = Service::ftp,
     .service_name = "ftp",
     .saved = SavedKind::Ftp,
     .label = "FTP",
     .bad_id = "FTP: add this server in Connect to Server first",
     .capabilities = only({can::write, can::preview}, false),
     .title = "FTP / FTPS",
     .default_label = "FTP / FTPS",
     .description = "FTP / FTPS server",
     .placeholder_root = "FTP / FTPS"},
    {.name = "archive", .scheme = "zip://", .capabilities = only({can::preview})},
}};

// The row of a kind.
constexpr const LocationKind& kind_of(SavedKind saved) {
  for (const auto& k : kLocationKinds)
    if (k.saved == saved) return k;
  return kLocationKinds.front();
}
constexpr const LocationKind& kind_of(Service service) {
  for (const auto& k : kLocationKinds)
    if (k.service == service) return k;
  return kLocationKinds.front();
}
// The row named `name`, or null.
constexpr const LocationKind* kind_named(std::string_view name) {
  for (const auto& k : kLocationKinds)
    if (k.name == name) return &k;
  return nullptr;
}

// What every location on this computer begins with: "local://".
inline constexpr std::string_view kLocalScheme = kind_named("local")->scheme;

// The saved-server kinds, in the table's order.
inline constexpr auto kSavedKinds = [] {
  std::array<SavedKind, 3> out{};
  std::size_t n = 0;
  for (const auto& k : kLocationKinds)
    if (k.saved) out.at(n++) = *k.saved;
  return out;
}();

// Every service and every saved-server kind has exactly one row, and every name one row.
static_assert([] {
  for (auto service : {Service::ssh, Service::s3, Service::webdav, Service::ftp, Service::drive}) {
    int rows = 0;
    for (const auto& k : kLocationKinds) rows += k.service == service;
    if (rows != 1) return false;
  }
  for (auto saved : kSavedKinds) {
    int rows = 0;
    for (const auto& k : kLocationKinds) rows += k.saved == saved;
    if (rows != 1) return false;
  }
  for (const auto& k : kLocationKinds)
    if (kind_named(k.name) != &k) return false;
  return true;
}());

}  // namespace tovrel::router
