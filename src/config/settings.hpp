#pragma once
// settings.json: the built-in default document, the checks every settings document passes before it is
// used or stored, and the upgrade of keys older versions wrote.
#include <cstddef>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovrel::config {

// The built-in default settings as JSON text ("schemaVersion" 1 and the 48 preferences).
extern const std::string_view DEFAULT_SETTINGS;
// The default document, parsed once.
const SortedJson& default_settings();

// The most bytes settings.json may take in its written form. Every start reads and checks the whole
// document and every change rewrites it (and flushes it to disk), so it must stay small: the largest
// real documents (hundreds of bookmarks and saved servers) take tens of kilobytes, and one mebibyte
// leaves room for ten times that while refusing a value that would make every start and every save
// slow.
inline constexpr std::size_t kSettingsLimit = std::size_t{1} << 20;

// An object whose "schemaVersion" is the unsigned integer 1, else
// "configuration must be an object with schemaVersion: 1".
Result<void> validate_version(const SortedJson& document);

// The whole-document check: the version, then every known key in ascending byte order against its
// rule; the first failure gives "settings.json: invalid value for {key}". Unknown keys are ignored and
// missing keys are fine.
Result<void> validate_settings(const SortedJson& document);

// Checks some settings members (an override kept in a workspace file) as the same keys of
// settings.json would be checked.
Result<void> validate_partial(const SortedJson& members);

// Rewrites keys of older versions in place: "searchGrouped" false becomes "searchLayout" "flat" (when
// that key is absent), any "searchGrouped" and "sidebarView" are removed.
void upgrade_legacy(SortedJson& members);

}  // namespace tovrel::config
