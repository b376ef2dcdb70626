/*
 * Reads the OpenSSH client configuration into an ordered list of blocks and answers questions
 * about aliases from that list. profiles() starts the list with a block for "*", lets read_file
 * append the main file and, recursively, its includes, then collects the plain names and calls
 * resolve for each option. The order of the blocks carries meaning, because resolve takes the
 * first value that applies. Nothing is kept between calls.
 */
#include "ssh/ssh_config.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"
#include "platform/user.hpp"

namespace tovrel::ssh::ssh_config {

namespace {

// The main file has depth 0, so 16 nested levels are read and the 17th fails. This also ends a
// file that includes itself.
constexpr int kMaxIncludeDepth = 16;

// An empty HOME counts as unset and falls back to the password database.
std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);
  return platform::password_home();
}

// Lets "?" stand for one character instead of one byte of a longer UTF-8 sequence.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) out.push_back(text::next_code_point(s, i));
  return out;
}

// stat follows links, so a link to a regular file qualifies, while a folder or a FIFO does not.
bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An absolute word replaces the base entirely.
std::string join_path(const std::string& base, const std::string& word) {
  if (word.starts_with("/")) return word;
  if (base.empty() || base.ends_with("/")) return base + word;
  return base + "/" + word;
}

// Paths of regular files in the folder of `pattern_path` whose names match its last component.
std::vector<std::string> glob_files(const std::string& pattern_path) {
  auto slash = pattern_path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : pattern_path.substr(0, slash == 0 ? 1 : slash);
  std::string pattern = text::lossy_utf8(slash == std::string::npos ? pattern_path : pattern_path.substr(slash + 1));
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened yields no files rather than an error, so such an Include has no
  // effect.
  if (!dir) return out;
  while (auto* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!wildcard(pattern, text::lossy_utf8(name))) continue;
    std::string path = join_path(folder, name);
    if (regular_file(path)) out.push_back(std::move(path));
  }
  ::closedir(dir);
  // Ascending path order, component by component.
  std::ranges::sort(out, [](const std::string& a, const std::string& b) {
    // "/" ranks below every other byte, so "a/b" sorts before "a-b" although "-" has the smaller
    // code. The order matters because files read earlier win in resolve.
    return std::ranges::lexicographical_compare(a, b, [](char x, char y) {
      if (x == '/' || y == '/') return x == '/' && y != '/';
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  return out;
}

// Takes one optional "+" and up to five digits, which keeps the sum at 99999 or less before the
// range test. "+22" gives 22; "70000", "22a" and an empty text give nothing.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // expanded again. `from` must not be empty, or the loop would not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string default_user() {
  // A value that is not valid UTF-8 is passed over like an unset one.
  for (const char* name : {"USER", "USERNAME"}) {
    const char* value = std::getenv(name);
    if (value && text::is_valid_utf8(value)) return value;
  }
  return {};
}

// A quote only toggles the state and does not end a word: a"b c"d becomes the single word ab cd.
// An empty pair of quotes yields no word, and an unclosed quote runs to the end of the text.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    char32_t cp = text::next_code_point(text, i);
    if (cp == U'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && text::is_white_space(cp)) {
      if (any && !current.empty()) out.push_back(std::move(current));
      current.clear();
      any = false;
      continue;
    }
    current.append(text.substr(start, i - start));
    any = true;
  }
  if (any && !current.empty()) out.push_back(std::move(current));
  return out;
}

bool wildcard(std::string_view pattern_text, std::string_view candidate) {
  auto pattern = code_points(pattern_text);
  auto text = code_points(candidate);
  std::size_t p = 0, t = 0;
  // Position of the latest "*" and of the text where its match currently ends. On a mismatch that
  // star takes one more character and matching resumes behind it: for "a*c" against "abcc" it
  // first takes "b", then "bc", and the last "c" fits.
  std::optional<std::pair<std::size_t, std::size_t>> star;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = {p, t};
      ++p;
    } else if (star) {
      p = star->first + 1;
      t = ++star->second;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

// `keyword` must be lower case, as the stored keys are. No value at all gives nullopt, while an
// option present without any word gives an empty string.
std::optional<std::string> resolve(const std::vector<Block>& blocks, const std::string& alias,
                                   std::string_view keyword) {
  for (const auto& block : blocks) {
    if (!block.patterns || block.patterns->empty()) continue;
    bool negated = false, matched = false;
    for (const auto& pattern : *block.patterns) {
      if (pattern.starts_with("!")) {
        if (wildcard(std::string_view(pattern).substr(1), alias)) negated = true;
      } else if (wildcard(pattern, alias)) {
        matched = true;
      }
    }
    // A negated match excludes the block wherever it stands in the list: "*.lan !db.lan" applies
    // to web.lan but not to db.lan. A block with only negated patterns never applies.
    if (negated || !matched) continue;
    for (const auto& [key, value] : block.entries) {
      if (key != keyword) continue;
      auto w = words(value);
      return w.empty() ? std::string() : w.front();
    }
  }
  return std::nullopt;
}

// The largest configuration file read, each included file apart; a FIFO or a device is never read.
constexpr std::size_t kConfigBytes = std::size_t{1} << 20;

Result<void> read_file(const std::string& path, const std::string& base, std::vector<Block>& blocks, int depth) {
  if (depth > kMaxIncludeDepth) return fail(Error(path + ": too many nested Include directives"));
  auto content = platform::read_regular_file(path, kConfigBytes);
  if (!content) return fail(Error("cannot read " + path + ": " + content.error().message));
  if (!text::is_valid_utf8(*content))
    return fail(Error("cannot read " + path + ": stream did not contain valid UTF-8"));
  auto home = home_folder();

  // `rest` and the views cut from it point into `content`, which has to outlive the loop.
  std::string_view rest(*content);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = text::trim(raw);
    if (line.empty() || line.starts_with("#")) continue;

    std::size_t end = 0;
    std::size_t i = 0;
    // The keyword ends at the first "=" or white space, so "Port 22", "Port=22" and "Port = 22"
    // all give "port" and "22".
    while (i < line.size()) {
      std::size_t at = i;
      char32_t cp = text::next_code_point(line, i);
      if (cp == U'=' || text::is_white_space(cp)) {
        i = at;
        break;
      }
      end = i;
    }
    std::string keyword = text::to_lower(line.substr(0, end));
    std::string_view value = line.substr(end);
    // Leading white space, then one "=", then trimmed.
    std::size_t j = 0;
    while (j < value.size()) {
      std::size_t at = j;
      if (!text::is_white_space(text::next_code_point(value, j))) {
        j = at;
        break;
      }
    }
    value.remove_prefix(std::min(j, value.size()));
    if (value.starts_with("=")) value.remove_prefix(1);
    value = text::trim(value);

    if (keyword == "host") {
      blocks.push_back(Block{words(value), {}});
    } else if (keyword == "match") {
      // Gives the options of a Match section a block of their own; otherwise they would be added
      // to the preceding Host block.
      blocks.push_back(Block{std::nullopt, {}});
    } else if (keyword == "include") {
      for (const auto& word : words(value)) {
        // Relative words are joined to `base`, which is passed on unchanged, so nested includes
        // also start from that folder and not from the including file's.
        std::string target = word.starts_with("~/") && home ? join_path(*home, word.substr(2)) : join_path(base, word);
        auto slash = target.rfind('/');
        std::string last = text::lossy_utf8(slash == std::string::npos ? target : target.substr(slash + 1));
        std::vector<std::string> files;
        if (last.find_first_of("*?") != std::string::npos)
          files = glob_files(target);
        else if (regular_file(target))
          files.push_back(target);
        // Read at the place of the directive, so these blocks come before the later sections of
        // the including file. An error in any of them ends the whole reading.
        for (const auto& file : files) TRY(read_file(file, base, blocks, depth + 1));
      }
    } else if (!blocks.empty()) {
      blocks.back().entries.emplace_back(std::move(keyword), std::string(value));
    }
  }
  return {};
}

Result<std::vector<SshProfile>> profiles() {
  auto home = home_folder();
  if (!home) return fail(Error("cannot determine home directory"));
  std::string folder = join_path(*home, ".ssh");
  std::string main = join_path(folder, "config");
  struct stat st {};
  // Having no configuration is an empty list, not an error.
  if (::stat(main.c_str(), &st) != 0) return std::vector<SshProfile>{};

  // Receives the options written before the first section. They apply to every alias and, standing
  // first, win over later ones; without this block read_file would drop them.
  std::vector<Block> blocks{Block{std::vector<std::string>{"*"}, {}}};
  TRY(read_file(main, folder, blocks, 0));
  const std::string user = default_user();

  std::vector<std::string> aliases;
  for (const auto& block : blocks) {
    if (!block.patterns) continue;
    for (const auto& pattern : *block.patterns) {
      // A pattern with a wildcard or negation names no single host, so it is not listed, but its
      // block still supplies values through resolve.
      if (pattern.find_first_of("*?!") != std::string::npos) continue;
      if (std::ranges::find(aliases, pattern) == aliases.end()) aliases.push_back(pattern);
    }
  }
  std::vector<SshProfile> out;
  for (const auto& alias : aliases) {
    SshProfile p;
    p.alias = alias;
    auto host = resolve(blocks, alias, "hostname");
    // With alias "db", a host name of "%h.lan" becomes "db.lan".
    p.host = host ? replace_all(*host, "%h", alias) : alias;
    p.user = resolve(blocks, alias, "user").value_or(user);
    auto port = resolve(blocks, alias, "port");
    // An unusable port such as "70000" falls back to 22, like an absent one.
    p.port = port ? port_number(*port).value_or(22) : 22;
    p.identity_file = resolve(blocks, alias, "identityfile");
    out.push_back(std::move(p));
  }
  return out;
}

Result<SshProfile> profile(const std::string& alias) {
  auto all = TRY(profiles());
  for (auto& p : all)
    if (p.alias == alias) return std::move(p);
  return SshProfile{alias, alias, default_user(), 22, std::nullopt};
}

}  // namespace tovrel::ssh::ssh_config
