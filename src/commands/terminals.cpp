/*
 * Starts terminals in local or SSH folders and carries their input and output. Opening one turns
 * the location into a launch plan, wraps the page's channel as the output, and hands both to the
 * shared Terminals state under the page's id. Later commands find the terminal by that id to
 * write, resize, acknowledge, query or close it. A separate command tells the page which of a list
 * of paths are folders.
 */
#include "commands/terminals.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/host.hpp"
#include "platform/ssh_words.hpp"
#include "router/location.hpp"
#include "terminal/session.hpp"

namespace tovrel::commands {

namespace terminal {

namespace {

namespace tt = tovrel::terminal;

constexpr std::string_view kNotATerminalPlace = "A terminal can only open in a local or SSH folder";

// Makes the host's login shell start with a UTF-8 character type when the locale names none.
constexpr std::string_view kLocaleScript =
    "if [ -z \"${LC_ALL:-}\" ]; then\n"
    "    case \"${LC_CTYPE:-${LANG:-C}}\" in\n"
    "        C|POSIX) export LC_CTYPE=C.UTF-8 ;;\n"
    "    esac\n"
    "fi\n"
    "shell=$(getent passwd \"$(id -un)\" | cut -d: -f7)\n"
    "exec \"${shell:-/bin/sh}\" -l";

// The folder word of the remote command: the home forms stay unquoted so that the remote shell
// expands them.
std::string folder_word(std::string_view path) {
  // "~/my dir" becomes ~/ followed by the quoted "my dir", and "~//" becomes plain ~. Other forms,
  // such as "~bob", are quoted whole and so not expanded.
  if (path == "~") return "~";
  if (path.starts_with("~/")) {
    std::string_view rest = path.substr(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) return "~";
    return "~/" + platform::shell_quote(rest);
  }
  return platform::shell_quote(path);
}

Result<tt::Command> ssh_command(std::string_view host, std::string_view path, bool sandboxed) {
  // Checked before any command is built, so a refused host never becomes an argument of ssh.
  TRY(platform::validate_destination(host));
  // -t asks for a terminal, which ssh does not allocate by default when given a remote command.
  // The Control options keep this connection apart from shared ones. With a probe every 30 seconds
  // and 3 left unanswered, a dead link ends after about 90 seconds.
  tt::Command c = tt::host_builder("ssh", sandboxed);
  for (std::string_view word :
       {"-t", "-o", "ControlMaster=no", "-o", "ControlPath=none", "-o", "ClearAllForwardings=yes", "-o",
        "ServerAliveCountMax=3", "-o", "ConnectTimeout=15", "-o", "ServerAliveInterval=30"})
    c.arg(std::string(word));
  // "--" ends the options: nothing after it is read as one.
  c.arg("--");
  c.arg(platform::destination(host));
  c.arg(remote_command(path));
  return tt::with_terminal_env(std::move(c));
}

// The path itself when it is a folder (links followed), else its nearest ancestor that is one; the
// path unchanged when none is.
std::string nearest_folder(const std::string& path) {
  namespace fs = std::filesystem;
  // With an error code is_directory does not throw: a path that cannot be examined counts as no
  // folder and the search moves up.
  std::error_code ec;
  // For "/a/b/gone/x" where only "/a/b" exists, the steps are x, gone, then b, which is returned.
  for (fs::path p(path); !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p, ec)) return p.string();
    // The root is its own parent, so without this test the loop would never end when even the root
    // fails.
    if (p == p.parent_path()) break;
  }
  return path;
}

std::vector<tt::Command> local_candidates(const std::string& path, bool sandboxed) {
  // nearest_folder sees the file system as this process does, so in a sandbox it is not asked and
  // the path goes on unchanged.
  std::string folder = sandboxed ? path : nearest_folder(path);
  std::vector<tt::Command> out;
  // Order counts in this list: in a sandbox the host's shell comes first and this process's own
  // login shell second. Otherwise the login shell is the only candidate.
  if (sandboxed) {
    tt::Command host = tt::host_builder("sh", true);
    host.arg("-c");
    host.arg(std::string(kLocaleScript));
    out.push_back(std::move(host));
  }
  tt::Command shell = tt::Command::login_shell();
  // Follows the locale's precedence: LC_ALL, then LC_CTYPE, then LANG, with an empty value
  // counting as unset. LANG=C alone gets C.UTF-8; an empty LC_CTYPE with LANG=de_DE.UTF-8 is left
  // as it is. So is any non-empty LC_ALL, which would override LC_CTYPE anyway.
  auto all = shell.get_env("LC_ALL");
  auto ctype = shell.get_env("LC_CTYPE");
  auto effective = ctype && !ctype->empty() ? ctype : shell.get_env("LANG");
  if ((!all || all->empty()) && (!effective || effective->empty() || *effective == "C" || *effective == "POSIX"))
    shell.set_env("LC_CTYPE", "C.UTF-8");
  out.push_back(std::move(shell));
  for (auto& c : out) {
    c.folder = folder;
    c = tt::with_terminal_env(std::move(c));
  }
  return out;
}

}  // namespace

// Quoted twice because two shells read it: the host's login shell passes the quoted text to sh,
// and sh expands ~ and $SHELL. The ";" after cd is deliberate in effect: if the folder is missing,
// a shell still opens where the login started. "--" lets a folder name begin with a dash.
std::string remote_command(std::string_view folder) {
  std::string inner = "cd -- " + folder_word(folder) + "; exec \"${SHELL:-/bin/sh}\" -l";
  return "exec sh -c " + platform::shell_quote(inner);
}

// SSH is tried first, then a local path; any other location is refused. A local plan is marked
// local only outside a sandbox.
Result<LaunchPlan> launch_commands(std::string_view path, bool sandboxed) {
  const router::Location at(path);
  if (auto parsed = at.form()) {
    if (auto* ssh = std::get_if<router::Ssh>(&*parsed)) {
      LaunchPlan plan;
      plan.commands.push_back(TRY(ssh_command(ssh->host, ssh->path, sandboxed)));
      return plan;
    }
  }
  if (auto local = at.local_path()) return LaunchPlan{local_candidates(*local, sandboxed), !sandboxed};
  return fail(Error(std::string(kNotATerminalPlace)));
}

Result<LaunchPlan> launch_commands(std::string_view path) { return launch_commands(path, platform::host::sandboxed()); }

}  // namespace terminal

namespace {

// terminal_paths looks at no more than these many locations per call.
constexpr std::size_t kPathsPerCall = 64;

// A terminal's output on the page's channel: each chunk as one message of its bytes, then null; the
// channel is closed after that.
class ChannelOutput final : public tovrel::terminal::Output {
 public:
  explicit ChannelOutput(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  void chunk(std::string bytes) override {
    try {
      channel_->send(Json(std::move(bytes)));
    } catch (...) {
      // the page missed a message; the terminal goes on
    }
  }
  void end() override {
    // Caught here so that a failed last message cannot keep the channel from being closed below.
    try {
      channel_->send(Json(nullptr));
    } catch (...) {
    }
    channel_->close();
  }
  // For a terminal that did not start.
  void close() { channel_->close(); }

 private:
  std::shared_ptr<Channel> channel_;
};

// A folder: true; anything else that is there: false; missing, unreachable or not local: null.
Json path_kind(const std::string& location) {
  auto path = router::Location(location).local_path();
  if (!path) return nullptr;
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder and a broken link gives null.
  if (::stat(path->c_str(), &st) != 0) return nullptr;
  return S_ISDIR(st.st_mode);
}

}  // namespace

void register_terminals(Dispatcher& d) {
  using tovrel::terminal::Terminals;

  d.add_async("terminal_open", [](Call& call) -> Answer {
    auto terminals = call.state<Terminals>("terminals");
    auto id = call.arg<std::uint32_t>("id");
    auto path = call.arg<std::string>("path");
    auto cols = call.arg<std::uint16_t>("cols");
    auto rows = call.arg<std::uint16_t>("rows");
    // Made before the plan so that both failure branches below can close the channel. They call
    // close and not end, because the null message marks the end of a terminal that did run.
    auto output = std::make_shared<ChannelOutput>(call.lasting_channel("onOutput"));
    auto plan = terminal::launch_commands(path);
    if (!plan) {
      output->close();
      return std::unexpected(Failure::from(plan.error().message));
    }
    // Rows come before columns here, but resize takes columns first. Both are 16-bit numbers, so
    // swapping them would still compile.
    auto opened = terminals->open(id, plan->commands, plan->local, rows, cols, output);
    if (!opened) {
      output->close();
      return std::unexpected(Failure::from(opened.error().message));
    }
    return Json(nullptr);
  });

  d.add_sync("terminal_write", [](Call& call) -> Answer {
    auto terminals = call.state<Terminals>("terminals");
    auto id = call.arg<std::uint32_t>("id");
    terminals->write(id, call.arg<std::string>("data"));
    return Json(nullptr);
  });

  d.add_sync("terminal_resize", [](Call& call) -> Answer {
    auto terminals = call.state<Terminals>("terminals");
    auto id = call.arg<std::uint32_t>("id");
    auto cols = call.arg<std::uint16_t>("cols");
    auto rows = call.arg<std::uint16_t>("rows");
    terminals->resize(id, cols, rows);
    return Json(nullptr);
  });

  d.add_sync("terminal_ack", [](Call& call) -> Answer {
    auto terminals = call.state<Terminals>("terminals");
    auto id = call.arg<std::uint32_t>("id");
    terminals->acknowledge(id, call.arg<std::uint64_t>("bytes"));
    return Json(nullptr);
  });

  d.add_sync("terminal_busy", [](Call& call) -> Answer {
    auto terminals = call.state<Terminals>("terminals");
    return Json(terminals->busy(call.arg<std::uint32_t>("id")));
  });

  d.add_sync("terminal_folder", [](Call& call) -> Answer {
    auto terminals = call.state<Terminals>("terminals");
    auto folder = terminals->folder(call.arg<std::uint32_t>("id"));
    return folder ? Json(*folder) : Json(nullptr);
  });

  d.add_sync("terminal_close", [](Call& call) -> Answer {
    auto terminals = call.state<Terminals>("terminals");
    terminals->close(call.arg<std::uint32_t>("id"));
    return Json(nullptr);
  });

  d.add_async("terminal_paths", [](Call& call) -> Answer {
    auto paths = call.arg<std::vector<std::string>>("paths");
    // Answers match the paths by position. Of 70 paths the first 64 are answered and the last 6
    // get no entry.
    if (paths.size() > kPathsPerCall) paths.resize(kPathsPerCall);
    return blocking([&]() -> Result<Json> {
      Json out = Json::array();
      for (const auto& p : paths) out.push_back(path_kind(p));
      return out;
    });
  });
}

}  // namespace tovrel::commands
