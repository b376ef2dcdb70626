// Reading listing pages strictly, and gathering every page of a listing.
#include <gtest/gtest.h>

#include <deque>

#include "s3/s3fs.hpp"

namespace tovrel::s3 {
namespace {

// Hand-written listing pages go through the page parser directly, and through a file system object
// whose transport answers from a queue. Results are flattened to one line of text, with an error's
// message standing in the same place, so a table can expect either outcome by plain comparison.
// The parser tests settle what a single page may contain and how its keys are decoded. The later
// tests follow continuation tokens from page to page, and check the recorded request addresses as
// well as the gathered entries.
std::string page_of(std::string inner, std::string truncation = "<IsTruncated>false</IsTruncated>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name>" +
         inner + truncation + "</ListBucketResult>";
}

// Key and size are put into the XML as they are, without escaping, so a caller must pass text that
// is already valid there.
std::string contents(std::string key, std::string size = "1", std::string extra = "") {
  return "<Contents><Key>" + key + "</Key><Size>" + size + "</Size>" + extra + "</Contents>";
}

std::string common(std::string prefix) { return "<CommonPrefixes><Prefix>" + prefix + "</Prefix></CommonPrefixes>"; }

// A page as one line: each entry's key (with "/" marked "(prefix)" for common prefixes) and size, then
// the token; or the error's message.
std::string listed(const Result<Page>& page) {
  if (!page) return page.error().message;
  std::string out;
  for (const auto& o : page->objects)
    out += "[" + o.key + (o.prefix ? "(prefix)" : "") + " " + std::to_string(o.size) + "]";
  // The token is printed without trimming or quotes, so spaces around it stay visible in the
  // expected text.
  if (page->next) out += " next=" + *page->next;
  return out;
}

TEST(S3Listing, PagesAreReadStrictly) {
  const std::string url = "<EncodingType>url</EncodingType>";
  // The prefix is the one that was requested, in plain form; keys are held against it after
  // decoding.
  struct Case {
    std::string page;
    std::string prefix;
    std::string shown;
  };
  // A key equal to the requested prefix is a legal object, but a common prefix must be longer than
  // the request and end in a slash, so p/ and p/d are both refused under p/. Path components are
  // checked after decoding: a/%2E%2E/b becomes a/../b and fails. Sizes may have a plus sign and
  // outer spaces, so +7 reads as 7, but 1.5 is an error.
  const Case cases[] = {
      {page_of(contents("a") + common("d/") + contents("b", "+7")), "", "[a 1][d/(prefix) 0][b 7]"},
      {page_of(""), "", ""},
      // Keys as sent when the page is not encoded; decoded when it is.
      {page_of(contents("a%20b") + contents("x+y")), "", "[a%20b 1][x+y 1]"},
      {page_of(url + contents("a%20b") + contents("%C3%A9")), "", "[a b 1][é 1]"},
      {page_of("<EncodingType></EncodingType>" + contents("a%20b")), "", "[a%20b 1]"},
      {page_of("<EncodingType>base64</EncodingType>" + contents("a")), "", "S3: unsupported listing encoding"},
      {page_of(url + contents("%FF")), "", "S3: invalid key encoding"},
      // Keys are not trimmed; other values are.
      {page_of(contents(" lead", " 5 ")), "", "[ lead 5]"},
      {page_of(contents("p/a") + contents("p/")), "p/", "[p/a 1][p/ 1]"},
      {page_of(contents("q/a")), "p/", "S3: server returned an object outside the requested prefix"},
      {page_of(common("p/")), "p/", "S3: invalid common prefix"},
      {page_of(common("p/d")), "p/", "S3: invalid common prefix"},
      {page_of(contents("a//b")), "",
       "S3: keys with empty, dot or control-character path components cannot be represented in this folder view"},
      {page_of(url + contents("a/%2E%2E/b")), "",
       "S3: keys with empty, dot or control-character path components cannot be represented in this folder view"},
      {page_of("<Contents><Size>1</Size></Contents>"), "", "S3: listing is missing an object key"},
      {page_of("<CommonPrefixes></CommonPrefixes>"), "", "S3: listing is missing an object key"},
      {page_of("<Contents><Key>a</Key></Contents>"), "", "S3: listing is missing an object size"},
      {page_of(contents("a", "1.5")), "", "S3: invalid object size"},
      {page_of(contents("a"), "<IsTruncated>true</IsTruncated><NextContinuationToken> t+/= </NextContinuationToken>"),
       "", "[a 1] next= t+/= "},
      {page_of(contents("a"), "<IsTruncated>true</IsTruncated><NextContinuationToken></NextContinuationToken>"), "",
       "S3: truncated listing has no continuation token"},
      {page_of(contents("a"), "<IsTruncated>true</IsTruncated>"), "",
       "S3: truncated listing has no continuation token"},
      {page_of(contents("a"), "<IsTruncated>1</IsTruncated>"), "", "S3: listing has no valid truncation state"},
      {page_of(contents("a"), ""), "", "S3: listing has no valid truncation state"},
      {page_of(contents("a"), "<IsTruncated> false </IsTruncated>"), "", "[a 1]"},
      {"<ListAllMyBucketsResult/>", "", "S3: Invalid service XML response"},
      {"<ListBucketResult xmlns=\"http://doc.s3.amazonaws.com/2006-03-01/\"><IsTruncated>false</IsTruncated>"
       "</ListBucketResult>",
       "", "S3: Invalid service XML response"},
      {"<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(parse_page(c.page, c.prefix)), c.shown) << c.page;
}

TEST(S3Listing, UrlEncodedPagesAreReadAsFormEncoding) {
  // S3 writes a space as "+" and a plus sign as "%2B" in keys and prefixes of a url-encoded page; the
  // continuation token is opaque and never decoded.
  const std::string url = "<EncodingType>url</EncodingType>";
  struct Case {
    std::string inner;
    std::string prefix;
    std::string shown;
  };
  // A plus sign has to become a space before the percent codes are decoded, or the plus made from
  // %2B would be lost: a%2Bb+c.txt gives "a+b c.txt". The last case decodes to "a b", which does
  // not begin with the requested a+.
  const Case cases[] = {
      {contents("a%2Bb+c.txt"), "", "[a+b c.txt 1]"},
      {contents("x+y") + contents("%2B") + contents("++a%20b"), "", "[x y 1][+ 1][  a b 1]"},
      {common("d+e%2B/") + contents("d+e%2B/f%2bg+h"), "", "[d e+/(prefix) 0][d e+/f+g h 1]"},
      {contents("d+e%2B/f"), "d e+/", "[d e+/f 1]"},
      {common("two+words%2F"), "", "[two words/(prefix) 0]"},
      {contents("a+b"), "a+", "S3: server returned an object outside the requested prefix"},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(parse_page(page_of(url + c.inner), c.prefix)), c.shown) << c.inner;
  // Key and token are on the same encoded page, yet only the key is decoded. Changing the token's
  // plus sign would send the server a token it never issued.
  EXPECT_EQ(
      listed(parse_page(page_of(url + contents("a+b"),
                                "<IsTruncated>true</IsTruncated><NextContinuationToken>t+/=</NextContinuationToken>"),
                        "")),
      "[a b 1] next=t+/=");
}

TEST(S3Listing, EntriesCarryTimeAndTag) {
  auto page = parse_page(page_of(contents("a", "3",
                                          "<LastModified> 2024-05-06T07:08:09.000Z </LastModified>"
                                          "<ETag>&quot;abc&quot;</ETag>") +
                                 contents("b", "4", "<LastModified>never</LastModified>")),
                         "");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->objects.size(), 2u);
  // The time is in milliseconds since 1970 in UTC, read after trimming. The tag keeps the
  // quotation marks that are part of its value.
  EXPECT_EQ(page->objects[0], (Object{"a", 3, "\"abc\"", 1714979289000, false}));
  // A time that cannot be read is left out and the object is kept, unlike a bad size, which fails
  // the whole page.
  EXPECT_EQ(page->objects[1], (Object{"b", 4, std::nullopt, std::nullopt, false}));
}

// Answers one listing page per request, in order.
class Pages final : public remote::Transport {
 public:
  explicit Pages(std::vector<std::string> pages) : pages_(pages.begin(), pages.end()) {}
  Result<remote::HttpResponse> execute(remote::HttpRequest request, std::stop_token) override {
    // Recorded before the queue is looked at, so a request that gets no page is counted too.
    urls.push_back(request.url);
    // Running out is reported as a transport failure, so a client that asks for more pages than a
    // test prepared gets an error and not an empty listing.
    if (pages_.empty()) return fail(Error("HTTP connection failed: no more pages"));
    std::string page = std::move(pages_.front());
    pages_.pop_front();
    return remote::HttpResponse::of_text(200, {}, std::move(page));
  }
  std::vector<std::string> urls;

 private:
  std::deque<std::string> pages_;
};

// The prefix makes p/ the root of the view, so a listing of "/" asks the server for keys under p/.
auth::Credentials listing_account() {
  auth::Credentials c;
  c.connection.endpoint = "http://127.0.0.1:9000/";
  c.connection.bucket = "b";
  c.connection.region = "us-east-1";
  c.connection.prefix = "p/";
  c.connection.access_key = "AKIDEXAMPLE";
  c.secret_key = "secret";
  return c;
}

std::string gathered(const Result<std::vector<Object>>& objects) {
  if (!objects) return objects.error().message;
  std::string out;
  for (const auto& o : *objects) out += "[" + o.key + (o.prefix ? "(prefix)" : "") + " " + std::to_string(o.size) + "]";
  return out;
}

TEST(S3Listing, AllPagesAreGatheredInKeyOrder) {
  auto more = [](std::string token) {
    return "<IsTruncated>true</IsTruncated><NextContinuationToken>" + token + "</NextContinuationToken>";
  };
  // The pages are out of order and overlap on purpose. The second mention of p/b has size 9 and
  // replaces the first, which had size 1. The object p/c/ and the common prefix p/c/ share a name
  // but are both kept, with the object first.
  auto transport = std::make_shared<Pages>(std::vector<std::string>{
      page_of(contents("p/b") + common("p/c/") + contents("p/c/"), more("t 1")),
      page_of(contents("p/a") + contents("p/b", "9"), more("t2")),
      page_of(contents("p/\xc3\xa9")),
  });
  S3FS fs(listing_account(), nullptr, transport);
  EXPECT_EQ(gathered(fs.objects("/", "/", {})), "[p/a 1][p/b 9][p/c/ 1][p/c/(prefix) 0][p/é 1]");
  ASSERT_EQ(transport->urls.size(), 3u);
  EXPECT_EQ(transport->urls[0],
            "http://127.0.0.1:9000/b?delimiter=%2F&encoding-type=url&list-type=2&max-keys=1000&prefix=p%2F");
  // The space in the token "t 1" is sent as %20, although a plus sign stands for a space in the
  // pages that come back. Apart from the token, the query repeats the first request.
  EXPECT_EQ(transport->urls[1],
            "http://127.0.0.1:9000/b?continuation-token=t%201&delimiter=%2F&encoding-type=url&list-type=2&max-keys=1000"
            "&prefix=p%2F");
}

TEST(S3Listing, ARepeatedTokenOrAFailedPageEndsTheListing) {
  auto more = [](std::string token) {
    return "<IsTruncated>true</IsTruncated><NextContinuationToken>" + token + "</NextContinuationToken>";
  };
  // The repeated token x is not next to its first use, so comparing with the previous token alone
  // would miss the loop; all earlier ones must be remembered.
  auto looping = std::make_shared<Pages>(std::vector<std::string>{
      page_of(contents("p/a"), more("x")), page_of(contents("p/b"), more("y")), page_of(contents("p/c"), more("x"))});
  S3FS fs(listing_account(), nullptr, looping);
  // The entries gathered so far are dropped: a listing is complete or it is an error.
  EXPECT_EQ(gathered(fs.objects("/", std::nullopt, {})), "S3: server repeated a listing continuation token");
  // Without a delimiter the parameter is absent from the query, which asks for all keys below the
  // prefix instead of one folder level.
  EXPECT_EQ(looping->urls[0], "http://127.0.0.1:9000/b?encoding-type=url&list-type=2&max-keys=1000&prefix=p%2F");

  auto failing =
      std::make_shared<Pages>(std::vector<std::string>{page_of(contents("p/a"), more("x")), page_of(contents("q/b"))});
  S3FS other(listing_account(), nullptr, failing);
  EXPECT_EQ(gathered(other.objects("/", std::nullopt, {})),
            "S3: server returned an object outside the requested prefix");
  // Both prepared pages are used up by now, so a request would fail with the transport's message.
  // Getting the path message shows that the folder is checked first.
  EXPECT_EQ(gathered(other.objects("/a//", std::nullopt, {})),
            "S3: keys with empty, dot or control-character path components cannot be represented in this folder view");

  // The padding alone is 16777216 bytes and the XML around it takes the page beyond 16 MiB.
  auto large = std::make_shared<Pages>(std::vector<std::string>{page_of(std::string(16 * 1024 * 1024, ' '))});
  S3FS fourth(listing_account(), nullptr, large);
  EXPECT_EQ(gathered(fourth.objects("/", std::nullopt, {})), "S3: server response is too large");

  // The raw byte FF cannot occur in UTF-8, so the page as a whole is refused. This differs from
  // %FF in an encoded key, where the page is readable and only the decoded key is wrong.
  auto not_utf8 = std::make_shared<Pages>(std::vector<std::string>{page_of(contents("p/\xff"))});
  S3FS third(listing_account(), nullptr, not_utf8);
  EXPECT_EQ(gathered(third.objects("/", std::nullopt, {})), "S3: listing is not UTF-8");
}

TEST(S3Listing, TheConnectionTestAsksForOneKeyAtTheRoot) {
  auth::Credentials no_prefix = listing_account();
  // With no prefix the parameter is still sent, with an empty value.
  no_prefix.connection.prefix = "";
  auto transport =
      std::make_shared<Pages>(std::vector<std::string>{page_of(contents("a"),
                                                               "<IsTruncated>true</IsTruncated>"
                                                               "<NextContinuationToken>t</NextContinuationToken>")});
  S3FS fs(no_prefix, nullptr, transport);
  EXPECT_TRUE(fs.check({}));
  // The page says it is truncated and offers a token, but the test of the connection must not
  // follow it.
  ASSERT_EQ(transport->urls.size(), 1u);
  EXPECT_EQ(transport->urls[0],
            "http://127.0.0.1:9000/b?delimiter=%2F&encoding-type=url&list-type=2&max-keys=1&prefix=");
  auto failed = fs.check({});  // no answer: the transport's failure
  ASSERT_FALSE(failed);
  // The transport's own text is kept behind a heading that names the step which failed.
  EXPECT_EQ(failed.error().message, "S3 connection failed: HTTP connection failed: no more pages");
}

}  // namespace
}  // namespace tovrel::s3
