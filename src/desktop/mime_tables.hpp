#pragma once
// The alias and subclass relations of the shared MIME database ("mime/aliases" and "mime/subclasses"
// of every data folder), read once per process. An earlier data folder's alias wins; parents from
// several folders are merged in folder order without repeats.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::desktop::apps::platform {

struct MimeTables {
  std::map<std::string, std::string> aliases;                  // alias → canonical type
  std::map<std::string, std::vector<std::string>> subclasses;  // type → parent types
};

// Built on the first call (one build even when several threads ask at once), then read-only.
const MimeTables& mime_tables();

// The tables of the given data folders, read now (what mime_tables() builds from all_data_dirs()).
MimeTables read_mime_tables(const std::vector<std::string>& data_folders);

}  // namespace tovrel::desktop::apps::platform
