// Saved S3 connections: the form's check and normal form, the target id, and the password store's
// secret documents.
#include <nlohmann/json.hpp>

#include "core/json_read.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "remote/http_url.hpp"
#include "s3/auth.hpp"
#include "s3/paths.hpp"

namespace tovrel::s3::auth {

namespace {

// The limits in this text repeat those in valid_bucket; change both together.
constexpr const char* kBucketMessage =
    "S3: enter a general purpose bucket name (3\u201363 lowercase letters, digits, dots or hyphens)";
constexpr const char* kRegionMessage = "S3: enter the bucket region (or the region supplied by your S3 provider)";
constexpr const char* kKeyMessage = "S3: invalid access key or session token";

// Only ASCII passes, so counting bytes is the same as counting characters. The explicit ranges
// keep the test independent of the locale.
bool valid_bucket(std::string_view b) {
  if (b.size() < 3 || b.size() > 63) return false;
  for (char c : b)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  auto edge = [](char c) { return c == '.' || c == '-'; };
  if (edge(b.front()) || edge(b.back())) return false;
  // The ending "--x-s3" marks S3 directory buckets, which are not general purpose buckets.
  return b.find("..") == std::string_view::npos && !b.ends_with("--x-s3");
}

// The region becomes part of the host name in default_endpoint, so dots, slashes and spaces are
// kept out.
bool valid_region(std::string_view r) {
  if (r.empty()) return false;
  for (char c : r)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool valid_access_key(std::string_view k) {
  if (k.empty() || secrets::holds_control(k)) return false;
  // next_code_point moves the index forward itself, which is why the loop has no increment.
  // Reading code points rather than bytes lets white space outside ASCII be caught too.
  for (std::size_t at = 0; at < k.size();) {
    char32_t c = text::next_code_point(k, at);
    // A slash separates the fields of the credential scope in an S3 signature, and the access key
    // is the first of them.
    if (text::is_white_space(c) || c == U'/') return false;
  }
  return true;
}

// Steps 4 to 8 of the check: the endpoint as a URL whose path ends with exactly one "/".
Result<std::string> normalize_endpoint(std::string_view typed, std::string_view region) {
  std::string endpoint(text::trim(typed));
  // A blank endpoint means the default one, so the region must have been checked before this is
  // called.
  if (endpoint.empty()) endpoint = default_endpoint(region);
  auto url = remote::HttpUrl::parse(endpoint);
  if (!url) return fail(Error("S3: enter an HTTP(S) endpoint address"));
  if (url->opaque || (url->scheme != "http" && url->scheme != "https") || url->host.empty() || !url->username.empty() ||
      !url->password.empty() || url->query || url->fragment)
    return fail(Error("S3: endpoint must be HTTP(S), without embedded credentials, a query or a fragment"));
  // The endpoint goes into the target id, so "/a", "/a/" and "/a//" must all end up as "/a/" to
  // name the same connection. An empty path becomes "/".
  std::string_view path = url->path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  url->path = std::string(path) + "/";
  // The decoded copy serves only the checks, so that escaped characters are judged by the same
  // path rules. The returned URL is serialized from the path as it was typed, apart from its
  // trailing slashes.
  std::string decoded = text::percent_decode(url->path);
  if (!text::is_valid_utf8(decoded)) return fail(Error("S3: invalid endpoint path"));
  TRY(s3::path(decoded));
  return url->serialize();
}

// "//a/b/" becomes "a/b/", while "" and "/" become an empty prefix. The final slash keeps prefix
// "a" from also matching keys that begin with "ab". Spaces are not trimmed, because they may be
// part of a key.
Result<std::string> normalize_prefix(std::string_view typed) {
  std::string_view inner = typed;
  while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  TRY(s3::path("/" + std::string(inner)));
  if (inner.empty()) return std::string();
  return std::string(inner) + "/";
}

}  // namespace

Result<ConnectionInput> read_input(const Json& form) {
  if (!form.is_object() && !form.is_array()) return fail(json_read::invalid_type(form, "struct ConnectionInput"));
  // The order matters: an array form is read by position, and the indexes below follow this list.
  static const std::vector<std::string_view> fields = {"endpoint", "bucket", "region", "prefix", "access_key"};
  // The pointers refer into the form, which outlives them in this call. Both shapes fill the
  // vector in the same order, so the reads below serve either one.
  std::vector<const Json*> values;
  if (form.is_array()) {
    if (form.size() != fields.size())
      return fail(Error("invalid length " + std::to_string(form.size()) + ", expected 5 elements"));
    for (const auto& item : form) values.push_back(&item);
  } else {
    for (std::string_view field : fields) values.push_back(TRY(json_read::field(form, field)));
  }
  ConnectionInput in;
  in.endpoint = TRY(json_read::string(*values[0]));
  in.bucket = TRY(json_read::string(*values[1]));
  in.region = TRY(json_read::string(*values[2]));
  in.prefix = TRY(json_read::string(*values[3]));
  in.access_key = TRY(json_read::string(*values[4]));
  return in;
}

Json to_json(const Connection& c) { return secrets::connection_json<SavedKind>(c); }

std::string secret_document(const Credentials& c) { return secrets::document_of<SavedKind>(c); }

// An array of five values in a fixed order, without any secret. The target id is derived from this
// text, so adding, dropping or reordering a field would change the id under which existing
// connections are saved.
std::string identifying_json(const Connection& c) {
  secrets::Compact w;
  w.open_array();
  for (const std::string* field : {&c.endpoint, &c.bucket, &c.region, &c.prefix, &c.access_key}) w.string(*field);
  w.close_array();
  return w.take();
}

std::string default_endpoint(std::string_view region) {
  const std::string r(region);
  // China regions have their own domain: "cn-north-1" gets a host ending in ".com.cn", "eu-west-1"
  // one ending in ".com".
  if (region.starts_with("cn-")) return "https://s3." + r + ".amazonaws.com.cn/";
  return "https://s3." + r + ".amazonaws.com/";
}

// The order of steps counts: the endpoint needs a checked region for its default, and the target
// needs all five fields in their final form. An empty secret key passes here; resolve is the one
// that refuses it.
Result<Credentials> credentials(const ConnectionInput& input, std::string_view secret_key,
                                std::string_view session_token) {
  Credentials out;
  Connection& c = out.connection;
  c.bucket = std::string(text::trim(input.bucket));
  if (!valid_bucket(c.bucket)) return fail(Error(kBucketMessage));
  c.region = std::string(text::trim(input.region));
  if (!valid_region(c.region)) return fail(Error(kRegionMessage));
  if (!valid_access_key(input.access_key) || secrets::holds_control(secret_key) ||
      secrets::holds_control(session_token))
    return fail(Error(kKeyMessage));
  // Kept as typed, since the check above has already refused any white space.
  c.access_key = input.access_key;
  c.endpoint = TRY(normalize_endpoint(input.endpoint, c.region));
  c.prefix = TRY(normalize_prefix(input.prefix));
  // Computed from the normalized fields, so a bucket typed with spaces around it gives the same
  // target as one without.
  c.target = secrets::target_of(kPrefix, identifying_json(c));
  c.temporary = !session_token.empty();
  out.secret_key = std::string(secret_key);
  out.session_token = std::string(session_token);
  return out;
}

// Fills in secrets the form left out. A missing optional means "use the saved value", while an
// empty string counts as given: an empty session token replaces a saved one, and an empty secret
// key is refused.
Result<Credentials> ConnectionStore::resolve(const ConnectionInput& input, const std::optional<std::string>& secret_key,
                                             const std::optional<std::string>& session_token, std::stop_token stop) {
  // This first pass runs with empty secrets, just to check the fields and obtain the target to
  // look up.
  Credentials checked = TRY(credentials(input, "", ""));
  std::string secret;
  std::string token;
  // With both values given the store is not read, so a connection that was never saved can be
  // resolved.
  if (secret_key && session_token) {
    secret = *secret_key;
    token = *session_token;
  } else {
    Credentials saved = TRY(load(checked.connection.target, stop));
    secret = secret_key ? *secret_key : std::move(saved.secret_key);
    token = session_token ? *session_token : std::move(saved.session_token);
  }
  if (secret.empty()) return fail(Error("S3: enter a secret access key"));
  // The second pass puts the final secrets through the control character check, saved ones
  // included, and sets the temporary flag from the token actually used.
  return credentials(checked.connection.input(), secret, token);
}

Result<Credentials> load(std::string_view target, std::stop_token stop) {
  return ConnectionStore(secrets::system_store()).load(target, stop);
}

Result<Connection> save(secrets::SecretStore& store, const ConnectionInput& input,
                        const std::optional<std::string>& secret_key, const std::optional<std::string>& session_token,
                        std::stop_token stop) {
  ConnectionStore saved(store);
  // Resolving comes first, so a form that fails its checks writes nothing to the store.
  Credentials resolved = TRY(saved.resolve(input, secret_key, session_token, stop));
  TRY(saved.save(resolved, stop));
  // The caller gets the connection alone, without the secret key or session token.
  return resolved.connection;
}

}  // namespace tovrel::s3::auth
