// invoke [--config DIR] [--timings] SCRIPT.json
//
// Runs a JSON array of script items in order against one headless backend and prints one JSON line
// per answer, channel message and global event, in the order they happen:
//   {"command": NAME, "args": {...}}            a command; waits for its answer unless "wait": false
//   {"sleep": MS}                               waits, so that events can arrive
//   {"run": "shell command"}                    runs a command, printing {"run":...,"status":N}
// An argument whose value is the string "$channel" gets a per-call channel; its messages print as
// {"channel": KEY, "message": ...}. A channel the command never opened is closed with its answer; one it
// keeps (a terminal's output) prints until the command's side closes it, and the script ends only when
// every answer is in and every channel closed (a script that opens a terminal ends it). Exits 0 when the script ran
// (failed commands included) and 2 with a message when the script itself is unusable. Answers and messages are printed
// as the window's bridge writes them (parts written ahead as text stay as they are). With --timings, every answer also
// prints "timing NAME SECONDS" on standard error: the time from the call to its answer.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "app/headless.hpp"
#include "core/json_text.hpp"

using tovrel::Json;
namespace commands = tovrel::commands;

namespace {

std::mutex out_mu;

// Written-ahead parts (answers of many megabytes) go out as they are held, without a copy of the line.
void print(const Json& line) {
  std::lock_guard lock(out_mu);
  tovrel::core::write_text(line, tovrel::core::Invalid::replace, [](std::string_view part) { std::cout << part; });
  std::cout << '\n' << std::flush;
}

// A line {"channel": KEY, "message": TEXT} whose message is written JSON text, printed as it stands
// (no copy of a message of many megabytes).
void print_message(const std::string& key, const std::string& text) {
  std::string head = "{\"channel\":" + tovrel::core::to_text(Json(key)) + ",\"message\":";
  std::lock_guard lock(out_mu);
  std::cout << head << text << "}\n" << std::flush;
}

class PrintEvents : public commands::Events {
 public:
  void emit(std::string_view event, Json payload) override {
    Json line;
    line["event"] = std::string(event);
    line["payload"] = std::move(payload);
    print(line);
  }
};

// Counts what is still outstanding: answers not yet given and channels not yet closed.
class Outstanding {
 public:
  void add() {
    std::lock_guard l(mu_);
    ++n_;
  }
  void done() {
    std::lock_guard l(mu_);
    --n_;
    cv_.notify_all();
  }
  void wait_until(std::size_t left) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return n_ <= left; });
  }
  std::size_t count() {
    std::lock_guard l(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t n_ = 0;
};

class PrintChannel : public commands::Channel {
 public:
  PrintChannel(std::string key, Outstanding& pending) : key_(std::move(key)), pending_(pending) {}
  void send(Json message) override {
    std::lock_guard l(mu_);
    if (closed_) return;
    Json line;
    line["channel"] = key_;
    line["message"] = std::move(message);
    print(line);
  }
  void send_text(std::string message) override {
    std::lock_guard l(mu_);
    if (closed_) return;
    print_message(key_, message);
  }
  void close() override {
    std::lock_guard l(mu_);
    if (closed_) return;
    closed_ = true;
    pending_.done();
  }
  // The command asked for this channel: from then on the command's side closes it.
  void mark_opened() {
    std::lock_guard l(mu_);
    opened_ = true;
  }
  // Closes the channel when the command never asked for it.
  void close_unopened() {
    std::lock_guard l(mu_);
    if (closed_ || opened_) return;
    closed_ = true;
    pending_.done();
  }

 private:
  std::mutex mu_;
  std::string key_;
  Outstanding& pending_;
  bool closed_ = false;
  bool opened_ = false;
};

[[noreturn]] void unusable(const std::string& why) {
  std::cerr << "invoke: " << why << "\n";
  std::exit(2);
}

std::string validate(const Json& item, std::size_t index) {
  std::string where = "item " + std::to_string(index) + ": ";
  if (!item.is_object()) return where + "must be an object";
  if (item.contains("command")) {
    if (!item["command"].is_string()) return where + "\"command\" must be a string";
    if (item.contains("args") && !item["args"].is_object() && !item["args"].is_null())
      return where + "\"args\" must be an object";
    if (item.contains("wait") && !item["wait"].is_boolean()) return where + "\"wait\" must be a boolean";
    return "";
  }
  if (item.contains("sleep")) {
    if (!item["sleep"].is_number_unsigned() && !item["sleep"].is_number_integer())
      return where + "\"sleep\" must be a number";
    if (item["sleep"].get<long long>() < 0) return where + "\"sleep\" must not be negative";
    return "";
  }
  if (item.contains("run")) {
    if (!item["run"].is_string()) return where + "\"run\" must be a string";
    return "";
  }
  return where + "needs \"command\", \"sleep\" or \"run\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::string config;
  std::string script_path;
  bool timings = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--config") {
      if (i + 1 >= argc) unusable("--config needs a folder");
      config = argv[++i];
    } else if (a.rfind("--config=", 0) == 0) {
      config = a.substr(9);
    } else if (a == "--timings") {
      timings = true;
    } else if (a == "-h" || a == "--help") {
      std::cout << "usage: invoke [--config DIR] [--timings] SCRIPT.json\n";
      return 0;
    } else if (script_path.empty()) {
      script_path = a;
    } else {
      unusable("unexpected argument " + a);
    }
  }
  if (script_path.empty()) unusable("usage: invoke [--config DIR] SCRIPT.json");

  std::string text;
  if (script_path == "-") {
    std::stringstream ss;
    ss << std::cin.rdbuf();
    text = ss.str();
  } else {
    std::ifstream in(script_path, std::ios::binary);
    if (!in) unusable("cannot read " + script_path);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  Json script;
  try {
    script = Json::parse(text);
  } catch (const std::exception& e) {
    unusable(script_path + " is not JSON: " + e.what());
  }
  if (!script.is_array()) unusable("the script must be a JSON array");
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (auto why = validate(script[i], i); !why.empty()) unusable(why);
  }

  std::filesystem::path config_dir;
  bool temporary = false;
  if (config.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "invoke-config-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) unusable("cannot create a temporary configuration folder");
    config_dir = tmpl;
    temporary = true;
  } else {
    config_dir = config;
  }

  int status = 0;
  {
    PrintEvents events;
    Outstanding pending;
    tovrel::app::Headless backend(config_dir, events);
    std::size_t next_channel = 0;
    std::map<std::string, std::shared_ptr<PrintChannel>> channels;
    std::mutex channels_mu;
    backend.host().open_channel = [&](const Json& id) -> std::shared_ptr<commands::Channel> {
      if (!id.is_string()) return nullptr;
      std::lock_guard l(channels_mu);
      auto it = channels.find(id.get<std::string>());
      if (it == channels.end()) return nullptr;
      it->second->mark_opened();
      return it->second;
    };

    for (const Json& item : script) {
      if (item.contains("sleep")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(item["sleep"].get<long long>()));
        continue;
      }
      if (item.contains("run")) {
        std::cout << std::flush;
        int rc = std::system(item["run"].get<std::string>().c_str());
        int code = WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + (WIFSIGNALED(rc) ? WTERMSIG(rc) : 0);
        Json line;
        line["run"] = item["run"];
        line["status"] = code;
        print(line);
        continue;
      }
      std::string name = item["command"].get<std::string>();
      Json args = item.contains("args") && item["args"].is_object() ? item["args"] : Json::object();
      for (auto& [key, value] : args.items()) {
        if (value.is_string() && value.get<std::string>() == "$channel") {
          std::string id = "channel-" + std::to_string(++next_channel);
          pending.add();
          {
            std::lock_guard l(channels_mu);
            channels[id] = std::make_shared<PrintChannel>(key, pending);
          }
          value = id;
        }
      }
      // The call's channels: those the command never opened are closed with its answer.
      std::vector<std::shared_ptr<PrintChannel>> own;
      {
        std::lock_guard l(channels_mu);
        for (auto& [key, value] : args.items())
          if (value.is_string() && channels.count(value.get<std::string>()))
            own.push_back(channels[value.get<std::string>()]);
      }
      pending.add();
      auto answered = std::make_shared<std::promise<void>>();
      auto answered_future = answered->get_future();
      const auto started = std::chrono::steady_clock::now();
      auto answer = [name, own, &pending, answered, started, timings](commands::Reply reply) {
        if (timings) {
          std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
          std::lock_guard lock(out_mu);
          std::cerr << "timing " << name << ' ' << took.count() << '\n' << std::flush;
        }
        Json line;
        line["command"] = name;
        line["ok"] = reply.ok;
        line[reply.ok ? "answer" : "error"] = std::move(reply.value);
        print(line);
        for (auto& ch : own) ch->close_unopened();
        pending.done();
        answered->set_value();
      };
      if (!backend.dispatcher().dispatch(name, args, backend.host(), answer))
        answer(commands::Reply::shell_error(commands::unknown_command(name)));
      bool wait = !item.contains("wait") || item["wait"].get<bool>();
      if (wait) answered_future.wait();
    }
    pending.wait_until(0);
  }
  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(config_dir, ec);
  }
  return status;
}
