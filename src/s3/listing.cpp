// Listing keys with ListObjectsV2: one page, the strict reading of a page, all pages of a folder or tree,
// and the connection test.
#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/percent.hpp"
#include "core/text.hpp"
#include "remote/xml_tree.hpp"
#include "s3/paths.hpp"
#include "s3/s3fs.hpp"
#include "s3/values.hpp"

namespace tovrel::s3 {

namespace {

// An XML namespace is an identifier that is compared as text; it is not fetched.
constexpr std::string_view kListingNamespace = "http://s3.amazonaws.com/doc/2006-03-01/";

// Reads one listed element strictly: any flaw fails the call, and with it the whole page, instead
// of dropping the entry. A dropped entry would make a folder look smaller than it is to the copies
// and moves built on these listings.
Result<Object> entry(const remote::XmlNode& node, bool common_prefix, bool url_encoded,
                     std::string_view requested_prefix) {
  const remote::XmlNode* key_node = node.child(common_prefix ? "Prefix" : "Key");
  if (key_node == nullptr) return fail(Error("S3: listing is missing an object key"));
  Object object;
  object.prefix = common_prefix;
  object.key = key_node->content;
  if (url_encoded) {
    // The form encoding S3 uses: "+" stands for a space, a plus sign is written "%2B".
    std::replace(object.key.begin(), object.key.end(), '+', ' ');
    // The plus signs must be replaced before this step: "a+b%2Bc" becomes "a b%2Bc" and then "a
    // b+c". The other way round, the decoded plus would turn into a space too.
    object.key = text::percent_decode(object.key);
    if (!text::is_valid_utf8(object.key)) return fail(Error("S3: invalid key encoding"));
  }
  // Keys are later used as paths, so each must pass the path rules with a leading "/" added.
  TRY(path("/" + object.key));
  // Callers cut the requested prefix off by its length, which is only right when the key really
  // starts with it.
  if (!object.key.starts_with(requested_prefix))
    return fail(Error("S3: server returned an object outside the requested prefix"));
  if (common_prefix) {
    // A prefix equal to the requested one would make a folder its own child.
    if (!object.key.ends_with('/') || object.key == requested_prefix) return fail(Error("S3: invalid common prefix"));
    return object;
  }
  // The size is required, but the date and tag may be missing. A missing tag matters only later,
  // for instance when prepare_move_removal needs it.
  auto size = node.text("Size");
  if (!size) return fail(Error("S3: listing is missing an object size"));
  auto bytes = unsigned_number(*size);
  if (!bytes) return fail(Error("S3: invalid object size"));
  object.size = *bytes;
  if (auto modified = node.text("LastModified")) object.modified = rfc3339_millis(*modified);
  object.etag = node.text("ETag");
  return object;
}

}  // namespace

Result<Page> parse_page(std::string_view text, std::string_view requested_prefix) {
  auto tree = remote::xml_tree(text, kListingNamespace, "ListBucketResult", true);
  if (!tree) return fail(Error("S3: " + tree.error().message));
  auto encoding = tree->text("EncodingType");
  // An absent or empty EncodingType means the keys are plain text and must not be decoded, or a
  // literal "+" or "%" in a key would be changed.
  const bool url_encoded = encoding && !encoding->empty();
  if (url_encoded && *encoding != "url") return fail(Error("S3: unsupported listing encoding"));

  Page page;
  for (const remote::XmlNode& child : tree->children) {
    // Other elements of the answer, such as the echoed prefix or the key count, are passed over.
    if (child.name != "Contents" && child.name != "CommonPrefixes") continue;
    page.objects.push_back(TRY(entry(child, child.name == "CommonPrefixes", url_encoded, requested_prefix)));
  }
  // An absent value equals neither "true" nor "false" and so ends in the failure below. Without a
  // clear answer, a partial listing could pass for a complete one.
  auto truncated = tree->text("IsTruncated");
  if (truncated == "true") {
    const remote::XmlNode* token = tree->child("NextContinuationToken");
    if (token == nullptr || token->content.empty())
      return fail(Error("S3: truncated listing has no continuation token"));
    page.next = token->content;
  } else if (truncated != "false") {
    return fail(Error("S3: listing has no valid truncation state"));
  }
  return page;
}

Result<Page> S3FS::list_page(std::string_view path, std::optional<std::string_view> delimiter,
                             std::optional<std::string_view> token, std::uint32_t max_keys,
                             std::stop_token stop) const {
  const std::string requested_prefix = TRY(key(path));
  // Asks for encoded keys because a key may hold characters that XML 1.0 cannot carry.
  std::string query = "list-type=2&encoding-type=url&prefix=" + auth::encode(requested_prefix) +
                      "&max-keys=" + std::to_string(max_keys);
  if (delimiter) query += "&delimiter=" + auth::encode(*delimiter);
  if (token) query += "&continuation-token=" + auth::encode(*token);
  remote::HttpRequest request;
  request.method = "GET";
  request.url = TRY(url(std::nullopt)) + "?" + query;
  remote::HttpResponse response = TRY(send(std::move(request), auth::kEmptyPayloadHash, stop));
  // Other success codes are refused as well, since a partial answer must not be read as a full
  // page.
  if (response.status() != 200) return fail(Error("S3: expected a complete bucket listing"));
  std::string body = TRY(bytes(response, kListingBodyLimit, stop));
  if (!text::is_valid_utf8(body)) return fail(Error("S3: listing is not UTF-8"));
  // The prefix is passed in its plain form, because entry compares it with decoded keys.
  return parse_page(body, requested_prefix);
}

// Follows the continuation tokens until a page has none. A failure on any page discards what was
// gathered, so the caller never gets a partial list.
Result<std::vector<Object>> S3FS::objects(std::string_view path, std::optional<std::string_view> delimiter,
                                          std::stop_token stop) const {
  // Keyed by (key, is a common prefix): a key listed again replaces the earlier entry, and an object
  // comes before a common prefix of the same key.
  std::map<std::pair<std::string, bool>, Object> gathered;
  std::set<std::string> tokens_seen;
  std::optional<std::string> token;
  while (true) {
    Page page = TRY(list_page(path, delimiter, token, kPageKeys, stop));
    for (Object& object : page.objects) {
      // The key is copied into the id before the next statement moves the object away.
      auto id = std::make_pair(object.key, object.prefix);
      gathered.insert_or_assign(std::move(id), std::move(object));
    }
    if (!page.next) break;
    // Each token may appear once. A server that answers A, B and then A again would otherwise keep
    // this loop running forever.
    if (!tokens_seen.insert(*page.next).second) return fail(Error("S3: server repeated a listing continuation token"));
    token = std::move(page.next);
  }
  std::vector<Object> out;
  out.reserve(gathered.size());
  // The map yields the objects in byte order of their keys, whatever order the pages had.
  for (auto& [id, object] : gathered) out.push_back(std::move(object));
  return out;
}

// Asking for a single key keeps the test small. An empty bucket passes, because only the request
// and the form of the answer count, not the number of entries.
Result<void> S3FS::check(std::stop_token stop) const {
  TRY(list_page("/", "/", std::nullopt, 1, std::move(stop)));
  return {};
}

}  // namespace tovrel::s3
