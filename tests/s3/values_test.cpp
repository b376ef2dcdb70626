#include <gtest/gtest.h>

#include "s3/values.hpp"

namespace tovrel::s3 {
namespace {

constexpr std::int64_t kBase = 1714979289000;  // 2024-05-06T07:08:09Z

TEST(S3Values, ListingTimesAreReadAsRfc3339) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"2024-05-06T07:08:09Z", kBase},
      {"2024-05-06T07:08:09.123Z", kBase + 123},
      {"2024-05-06T07:08:09.1239999z", kBase + 123},
      {"2024-05-06t09:08:09+02:00", kBase},
      {"2024-05-06T06:38:09.5-00:30", kBase + 500},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-05-06T24:00:00Z", std::nullopt},
      {"2024-05-06T07:08:09", std::nullopt},
      {"2024-05-06T07:08:09.Z", std::nullopt},
      {"2024-05-06T07:08:09Z ", std::nullopt},
      {"2024-5-06T07:08:09Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, millis] : cases) EXPECT_EQ(rfc3339_millis(text), millis) << text;
}

TEST(S3Values, HeaderDatesAreReadAsRfc2822) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"Mon, 06 May 2024 07:08:09 GMT", kBase},
      {"6 May 2024 07:08:09 +0000", kBase},
      {"Mon, 6 May 2024 09:08:09 +0200", kBase},
      {"Mon , 06 May 2024 00:08:09 PDT", kBase},
      {"Mon, 06 may 2024 07:08 UT", kBase - 9000},
      {"Mon, 06 May 24 07:08:09 GMT", kBase},
      {"Mon, 31 Feb 2024 07:08:09 GMT", std::nullopt},
      {"Mon, 06 Mai 2024 07:08:09 GMT", std::nullopt},
      {"Mon, 06 May 2024 07:08:09", std::nullopt},
      {"Mon, 06 May 2024 07:08:09 +02", std::nullopt},
      {"Monday, 06 May 2024 07:08:09 GMT", std::nullopt},
      {"2024-05-06T07:08:09Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, millis] : cases) EXPECT_EQ(rfc2822_millis(text), millis) << text;
}

TEST(S3Values, SizesAreUnsignedDecimals) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"+12", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(unsigned_number(text), value) << text;
}

}  // namespace
}  // namespace tovrel::s3
