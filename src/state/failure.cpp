#include "state/failure.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>

#include "core/text.hpp"

namespace tovrel {

namespace failure {

namespace {

// Bounds on one match, so that no message, however long or odd, makes classification run away.
constexpr std::uint32_t kMatchLimit = 5'000'000;
constexpr std::uint32_t kDepthLimit = 100'000;

// Only read after its creation, so all threads share it.
pcre2_match_context* match_context() {
  static pcre2_match_context* const context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (c == nullptr) {
      std::fputs("tovrel: cannot create the match context of the failure patterns\n", stderr);
      std::abort();
    }
    pcre2_set_match_limit(c, kMatchLimit);
    pcre2_set_depth_limit(c, kDepthLimit);
    return c;
  }();
  return context;
}

struct MatchDataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// A fixed pattern, compiled on its first use and kept for the life of the process. Concurrent first uses
// wait for the one compilation. Patterns use Unicode semantics (\s, \b, case folding), `$` matches only
// at the very end and `.` excludes only the line feed.
class Pattern {
 public:
  constexpr explicit Pattern(const char* source) : source_(source) {}
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  bool found(std::string_view subject) const { return match(subject) != nullptr; }

  // The text of capturing group `n` when the pattern matches (empty when the group took no part).
  std::optional<std::string_view> group(std::string_view subject, std::uint32_t n) const {
    MatchData data = match(subject);
    if (!data) return std::nullopt;
    if (n >= pcre2_get_ovector_count(data.get())) return std::string_view();
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    if (ovector[2 * n] == PCRE2_UNSET) return std::string_view();
    return subject.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]);
  }

 private:
  // The match data of a match, or null. A match that hits a limit, or fails in any other way, counts as
  // no match: classification never fails.
  MatchData match(std::string_view subject) const {
    const pcre2_code* re = code();
    MatchData data(pcre2_match_data_create_from_pattern(re, nullptr));
    if (!data) return nullptr;
    auto run = [&](std::uint32_t options) {
      return pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options, data.get(),
                         match_context());
    };
    int rc = run(0);
    // The JIT stack is small and fixed; the interpreter keeps its frames on the heap.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);
    if (rc < 0) return nullptr;
    return data;
  }

  const pcre2_code* code() const {
    std::call_once(once_, [this] { code_ = compile(source_); });
    return code_;
  }

  static pcre2_code* compile(const char* source) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (context == nullptr) {
      std::fputs("tovrel: cannot create the compile context of the failure patterns\n", stderr);
      std::abort();
    }
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY, &error, &offset, context);
    pcre2_compile_context_free(context);
    if (re == nullptr) {
      PCRE2_UCHAR buffer[256];
      pcre2_get_error_message(error, buffer, sizeof buffer);
      std::fprintf(stderr, "tovrel: the failure pattern \"%s\" does not compile at offset %zu: %s\n", source,
                   static_cast<size_t>(offset), reinterpret_cast<const char*>(buffer));
      std::abort();
    }
    // Without JIT support in the library the interpreter is used; both give the same answers.
    pcre2_jit_compile(re, PCRE2_JIT_COMPLETE);
    return re;
  }

  const char* source_;
  mutable std::once_flag once_;
  mutable pcre2_code* code_ = nullptr;
};

struct Rule {
  Pattern pattern;
  Kind kind;
};

// The kind of the first rule whose pattern is found in `message`.
std::optional<Kind> first_match(std::span<const Rule> rules, std::string_view message) {
  for (const Rule& rule : rules)
    if (rule.pattern.found(message)) return rule.kind;
  return std::nullopt;
}

// The order within each list is binding: the first pattern found decides.

constinit Rule s3_rules[] = {
    {Pattern{
         R"re((?i)expiredtoken|invalidtoken|invalidaccesskeyid|signaturedoesnotmatch|authentication failed|saved credentials)re"},
     Kind::authentication},
    {Pattern{R"re((?i)system password store)re"}, Kind::password_store},
    {Pattern{R"re((?i)HTTP 403|access denied)re"}, Kind::permission},
    {Pattern{R"re((?i)HTTP 404|not found)re"}, Kind::missing_folder},
    {Pattern{R"re((?i)connection failed)re"}, Kind::unreachable},
};

// A password-store message counts as authentication for WebDAV.
constinit Rule webdav_rules[] = {
    {Pattern{R"re((?i)authentication failed|saved credentials|invalid saved connection|system password store)re"},
     Kind::authentication},
    {Pattern{R"re((?i)permission denied|locked \(423\))re"}, Kind::permission},
    {Pattern{R"re((?i)not found|not a (?:collection|folder))re"}, Kind::missing_folder},
    {Pattern{R"re((?i)connection failed|not connected)re"}, Kind::unreachable},
};

// The FTP back end words an answer that does not tell a missing item from a refused one as
// "not found, permission denied or name unavailable": that rule must come before plain "not found".
constinit Rule ftp_rules[] = {
    {Pattern{R"re((?i)authentication failed|saved credentials|invalid saved connection)re"}, Kind::authentication},
    {Pattern{R"re((?i)system password store)re"}, Kind::password_store},
    {Pattern{R"re((?i)TLS|certificate|handshake)re"}, Kind::tls},
    {Pattern{R"re((?i)connection failed|connection closed|not connected|connection lost|timed out)re"},
     Kind::unreachable},
    {Pattern{R"re((?i)not found, permission denied)re"}, Kind::ambiguous_access},
    {Pattern{R"re((?i)not found)re"}, Kind::missing_folder},
};

constinit Rule drive_rules[] = {
    {Pattern{R"re((?i)google drive sign-in has expired|not signed in to google drive)re"}, Kind::authentication},
    {Pattern{
         R"re((?i)google drive cannot be reached|google sign-in cannot be reached|google drive connection failed)re"},
     Kind::unreachable},
    {Pattern{R"re((?i)system password store)re"}, Kind::password_store},
    {Pattern{R"re((?i)google drive is not set up in this build)re"}, Kind::not_configured},
    {Pattern{R"re((?i)does not exist in google drive|no longer in google drive)re"}, Kind::missing_folder},
    {Pattern{R"re((?i)may view this item but not change it|google drive: .*permission)re"}, Kind::permission},
};

// ssh: a path error that ends with its reason, decided before anything else.
constinit Pattern ssh_path_reason{
    R"re((?i)^(?:Error:\s*)?cannot (?:read|list|open|canonicalize|access|search)\b[\s\S]*:\s*(permission denied|access denied|operation not permitted|no such file or directory|not a directory)\s*$)re"};
constinit Pattern ssh_reason_is_permission{R"re((?i)permission|access|permitted)re"};

constinit Rule ssh_connection_rules[] = {
    {Pattern{R"re((?i)REMOTE HOST IDENTIFICATION HAS CHANGED|host key verification failed|host key.*does not match)re"},
     Kind::host_key},
    {Pattern{R"re((?i)cannot start (?:openssh|ssh)|(?:ssh|openssh).*(?:not found|not recognized|not on.*path))re"},
     Kind::client_missing},
    {Pattern{
         R"re((?i)could not resolve hostname|name or service not known|nodename nor servname|no such host is known|cannot find [^\s]+:)re"},
     Kind::address},
    {Pattern{R"re((?i)connection refused|actively refused)re"}, Kind::refused},
    {Pattern{
         R"re((?i)timed? out|did not answer|no route to host|network is unreachable|connection (?:reset|closed)|broken pipe|connection to .* lost)re"},
     Kind::unreachable},
};

// Whether a message of a session that is not connected is about an operation on a path.
constinit Pattern ssh_path_operation{
    R"re((?i)^(?:Error:\s*)?cannot (?:read|list|open|canonicalize|access|search)\b)re"};
constinit Pattern ssh_login_directory{R"re((?i)cannot find (?:the )?login directory)re"};

constinit Pattern ssh_authentication{
    R"re((?i)authentication .*failed|permission denied.*(?:publickey|password|keyboard-interactive)|no such identity|identity file.*no such file|load (?:your |the )?key into|sign_and_send_pubkey|agent refused operation|incorrect passphrase|authentication agent|unprotected private key file)re"};

constinit Rule ssh_path_rules[] = {
    {Pattern{R"re((?i)permission denied|access denied|operation not permitted)re"}, Kind::permission},
    {Pattern{R"re((?i)no such file|not found|does not exist|not a (?:folder|directory))re"}, Kind::missing_folder},
};
constinit Rule ssh_login_rules[] = {
    {Pattern{R"re((?i)permission denied|authentication failed)re"}, Kind::authentication},
};

constinit Pattern ssh_sftp{
    R"re((?i)sftp (?:service|subsystem).*(?:did not start|failed|disabled)|subsystem request failed|is the sftp subsystem enabled)re"};

}  // namespace

std::string_view wire_name(Kind kind) {
  switch (kind) {
    case Kind::not_responding: return "not_responding";
    case Kind::authentication: return "authentication";
    case Kind::host_key: return "host_key";
    case Kind::address: return "address";
    case Kind::tls: return "tls";
    case Kind::refused: return "refused";
    case Kind::unreachable: return "unreachable";
    case Kind::password_store: return "password_store";
    case Kind::client_missing: return "client_missing";
    case Kind::not_configured: return "not_configured";
    case Kind::missing_folder: return "missing_folder";
    case Kind::permission: return "permission";
    case Kind::ambiguous_access: return "ambiguous_access";
    case Kind::sftp: return "sftp";
    case Kind::other: return "other";
  }
  return "other";
}

std::string_view wire_name(Service service) { return router::kind_of(service).service_name; }

Kind ssh_kind(std::string_view message, bool connected) {
  if (auto reason = ssh_path_reason.group(message, 1))
    return ssh_reason_is_permission.found(*reason) ? Kind::permission : Kind::missing_folder;
  if (auto kind = first_match(ssh_connection_rules, message)) return *kind;
  const bool path_operation = connected || ssh_path_operation.found(message) || ssh_login_directory.found(message);
  if (ssh_authentication.found(message)) return Kind::authentication;
  if (auto kind = first_match(
          path_operation ? std::span<const Rule>(ssh_path_rules) : std::span<const Rule>(ssh_login_rules), message))
    return *kind;
  if (ssh_sftp.found(message)) return Kind::sftp;
  return Kind::other;
}

Kind drive_kind(std::string_view message, bool connected) {
  if (auto kind = first_match(drive_rules, message)) return *kind;
  return ssh_kind(message, connected);
}

Kind remote_kind(Service service, std::string_view message, bool connected) {
  switch (service) {
    case Service::ssh: return ssh_kind(message, connected);
    case Service::s3: return first_match(s3_rules, message).value_or(Kind::address);
    case Service::webdav: return first_match(webdav_rules, message).value_or(Kind::address);
    case Service::ftp: return first_match(ftp_rules, message).value_or(Kind::address);
    case Service::drive: return drive_kind(message, connected);
  }
  return Kind::other;
}

namespace {

// Characters are counted as UTF-8 code points; a cut never splits one. Bytes that are not UTF-8 count
// one each.
bool starts_code_point(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), starts_code_point));
}

// The byte offset after the first `n` characters of `s`.
std::size_t after_characters(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < s.size(); ++pos) {
    if (starts_code_point(s[pos]) && seen++ == n) break;
  }
  return pos;
}

// `s` cut to `limit` characters when longer: its head, "…" and its tail.
void cut_middle(std::string_view s, std::size_t limit, std::string& out) {
  std::size_t count = characters(s);
  if (count <= limit) {
    out += s;
    return;
  }
  std::size_t head = limit / 2;
  std::size_t tail = limit - head - 1;
  out += s.substr(0, after_characters(s, head));
  out += "\u2026";
  out += s.substr(after_characters(s, count - tail));
}

constexpr std::string_view kOpenQuote = "\u201c";
constexpr std::string_view kCloseQuote = "\u201d";

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The end of the quoted value whose content starts at `from`: the offset of its closing quote, or the
// end of the message when it is never closed.
std::size_t quote_end(std::string_view s, std::size_t from, std::string_view close, bool escapes) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (escapes && s[i] == '\\') {
      ++i;
      continue;
    }
    if (s.compare(i, close.size(), close) == 0) return i;
  }
  return s.size();
}

}  // namespace

std::string cap_quoted(std::string message) {
  if (characters(message) <= kQuoteLimit) return message;
  std::string_view s = message;
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::string_view close;
    std::size_t open = 0;
    bool escapes = false;
    if (s.compare(i, kOpenQuote.size(), kOpenQuote) == 0) {
      open = kOpenQuote.size();
      close = kCloseQuote;
    } else if (s[i] == '`' || s[i] == '"') {
      open = 1;
      close = s.substr(i, 1);
      escapes = s[i] == '"';
    }
    if (open > 0) {
      out += s.substr(i, open);
      std::size_t end = quote_end(s, i + open, close, escapes);
      cut_middle(s.substr(i + open, end - i - open), kQuoteLimit, out);
      if (end < s.size()) out += close;
      i = std::min(s.size(), end + close.size());
      continue;
    }
    if (is_space(s[i])) {
      out += s[i++];
      continue;
    }
    // A run without white space, up to the next quote.
    std::size_t end = i;
    while (end < s.size() && !is_space(s[end]) && s[end] != '`' && s[end] != '"' &&
           s.compare(end, kOpenQuote.size(), kOpenQuote) != 0)
      ++end;
    cut_middle(s.substr(i, end - i), kQuoteLimit, out);
    i = end;
  }
  if (characters(out) <= kMessageLimit) return out;
  std::string whole;
  cut_middle(out, kMessageLimit, whole);
  return whole;
}

}  // namespace failure

namespace {
// The messages of a device that stopped answering (a timed-out listing or tab load, a failed
// reconnect). Matched with exact case; the apostrophe is U+2019.
constexpr std::string_view kDeviceNotResponding =
    "The device isn\xE2\x80\x99t responding. Unlock it if it is a phone, then choose Reconnect.";
constexpr std::string_view kDeviceStillNotResponding =
    "The device still isn\xE2\x80\x99t responding. Unplug it and plug it back in.";
}  // namespace

Failure Failure::from(std::string text) {
  Failure f;
  if (text.find(kDeviceNotResponding) != std::string::npos || text.find(kDeviceStillNotResponding) != std::string::npos)
    f.kind = failure::Kind::not_responding;
  f.message = failure::cap_quoted(std::move(text));
  return f;
}

Failure Failure::from(std::string_view text) { return from(std::string(text)); }

Failure Failure::from(const char* text) { return from(std::string(text)); }

Failure Failure::from(const Error& e) { return from(e.message); }

Failure Failure::remote(failure::Service service, Failure f, bool connected) {
  if (f.kind != failure::Kind::other || f.service) return f;
  f.kind = failure::remote_kind(service, text::trim(f.message), connected);
  f.service = service;
  return f;
}

Failure Failure::remote(failure::Service service, const Error& e, bool connected) {
  Failure f = from(e);
  if (!e.kind || f.kind != failure::Kind::other) return remote(service, std::move(f), connected);
  f.kind = *e.kind;
  f.service = service;
  return f;
}

Json to_json(const Failure& f) {
  Json j = Json::object();
  j["kind"] = std::string(failure::wire_name(f.kind));
  if (f.service)
    j["service"] = std::string(failure::wire_name(*f.service));
  else
    j["service"] = nullptr;
  j["message"] = failure::cap_quoted(f.message);
  return j;
}

}  // namespace tovrel
