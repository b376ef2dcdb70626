#include "remote/spool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/wait.hpp"

namespace tovrel::remote {
namespace {

using namespace std::chrono_literals;

// What the upload step saw.
struct Seen {
  std::mutex mu;
  int calls = 0;
  std::string bytes;
  std::uint64_t size = 0;
  std::string file_link;
};

// The step holds its own reference to the record, so it stays valid however long the step lives. A
// failed read returns through TRY before the count goes up, so calls counts only complete
// readings.
UploadStep recording(std::shared_ptr<Seen> seen, Result<void> answer = {}) {
  return [seen, answer](SpoolFile& file, std::stop_token) -> Result<void> {
    std::string all;
    std::byte buf[4096];
    for (;;) {
      const std::size_t n = TRY(file.read(buf));
      if (n == 0) break;
      all.append(reinterpret_cast<const char*>(buf), n);
    }
    std::lock_guard lock(seen->mu);
    ++seen->calls;
    seen->bytes = std::move(all);
    seen->size = file.size();
    // Linux appends " (deleted)" to this link's target once an open file has lost its name, so it
    // has to be read here, while the descriptor is still open.
    seen->file_link = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.fd())).string();
    return answer;
  };
}

std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// A fresh TMPDIR for one test, put back afterwards.
class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tovrel-spool-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Copied before setenv, which may invalidate the pointer; an empty optional means the variable
    // was not set and must be unset again.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::filesystem::remove_all(dir_);
  }
  bool dir_empty() const { return std::filesystem::is_empty(dir_); }

  std::string dir_;
  std::optional<std::string> old_;
};

TEST_F(SpoolTest, TheStepGetsTheWholeFileOnlyAtShutdown) {
  std::string data;
  // Counting numbers make the content differ by position, so a lost or reordered piece shows in
  // the comparison.
  for (int i = 0; data.size() < 1'000'000; ++i) data += std::to_string(i) + ",";
  for (const std::string& content : {data, std::string()}) {
    auto seen = std::make_shared<Seen>();
    auto writer = spooled_upload(std::nullopt, recording(seen));
    // Odd piece sizes, the largest beyond the pipe's capacity.
    std::size_t at = 0;
    // The first two sizes are used once, the last until the data ends: 1, 70,000, three times
    // 300,000, then the 29,999 left of 1,000,000 bytes. Empty content gets no write at all, yet
    // must still be uploaded once.
    for (std::size_t n : {1ul, 70'000ul, 300'000ul}) {
      while (at < content.size()) {
        const std::size_t take = std::min(n, content.size() - at);
        ASSERT_TRUE(writer->write(bytes_of(content).subspan(at, take), {}));
        at += take;
        if (n != 300'000ul) break;
      }
    }
    EXPECT_EQ(seen->calls, 0);  // nothing is uploaded while data arrives
    ASSERT_TRUE(writer->shutdown({}));
    EXPECT_EQ(seen->calls, 1);
    EXPECT_EQ(seen->size, content.size());
    EXPECT_EQ(seen->bytes, content);
    EXPECT_TRUE(seen->file_link.ends_with("(deleted)")) << seen->file_link;  // no name outlives the task
    EXPECT_TRUE(writer->shutdown({}));
    EXPECT_EQ(seen->calls, 1);
  }
  EXPECT_TRUE(dir_empty());
}

TEST_F(SpoolTest, DataBeyondTheLimitIsRefusedAndNothingIsUploaded) {
  const UploadLimit limit{1000, "too large"};
  // Exactly at the limit, one byte over it, and far over it. For 1001 the eleventh write carries
  // the single excess byte.
  for (std::size_t size : {1000ul, 1001ul, 500'000ul}) {
    auto seen = std::make_shared<Seen>();
    auto writer = spooled_upload(limit, recording(seen));
    const std::string data(size, 'z');
    Result<void> wrote;
    for (std::size_t at = 0; at < size && wrote; at += 100)
      wrote = writer->write(bytes_of(data).subspan(at, std::min<std::size_t>(100, size - at)), {});
    auto done = writer->shutdown({});
    if (size <= 1000) {
      EXPECT_TRUE(wrote);
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(seen->size, size);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, "too large");
      EXPECT_EQ(writer->message(), "too large");
      // A write may be accepted before the excess is noticed, so only shutdown is required to
      // report it.
      if (!wrote) {
        EXPECT_EQ(wrote.error().message, "too large");
      }
      EXPECT_EQ(seen->calls, 0);
    }
  }
}

TEST_F(SpoolTest, AFailedUploadAnswersTheSameAgainWithoutASecondUpload) {
  auto seen = std::make_shared<Seen>();
  auto writer = spooled_upload(std::nullopt, recording(seen, fail(Error("WebDAV: permission denied (403)"))));
  ASSERT_TRUE(writer->write(bytes_of("abc"), {}));
  for (int i = 0; i < 2; ++i) {
    auto done = writer->shutdown({});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "WebDAV: permission denied (403)");
  }
  EXPECT_EQ(seen->calls, 1);
}

TEST_F(SpoolTest, AWriterDroppedBeforeItsShutdownUploadsNothing) {
  auto seen = std::make_shared<Seen>();
  {
    auto writer = spooled_upload(std::nullopt, recording(seen));
    ASSERT_TRUE(writer->write(bytes_of(std::string(100'000, 'p')), {}));
  }
  std::this_thread::sleep_for(100ms);  // room for a wrongly started upload to show
  EXPECT_EQ(seen->calls, 0);
  EXPECT_TRUE(dir_empty());
}

TEST_F(SpoolTest, AWriterDroppedDuringItsUploadLetsTheStepSeeTheCancellation) {
  std::atomic<bool> started = false, saw_cancel = false, step_ended = false;
  auto writer = spooled_upload(std::nullopt, [&](SpoolFile&, std::stop_token cancelled) -> Result<void> {
    started = true;
    while (!cancelled.stop_requested()) std::this_thread::sleep_for(1ms);
    saw_cancel = true;
    // Set last, so that a test seeing step_ended also sees saw_cancel.
    step_ended = true;
    return fail(Error::cancelled());
  });
  ASSERT_TRUE(writer->write(bytes_of("data"), {}));
  std::stop_source give_up;
  // Gives up only once the step is running, so the stop reaches a begun upload and not a waiting
  // one.
  std::jthread caller([&] {
    ASSERT_TRUE(testing::eventually([&] { return started.load(); }));
    give_up.request_stop();
  });
  auto done = writer->shutdown(give_up.get_token());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is_cancelled());
  writer.reset();  // after a begun shutdown: not aborted, the step notices the flag
  EXPECT_TRUE(testing::eventually([&] { return step_ended.load(); }));
  EXPECT_TRUE(saw_cancel);
}

TEST_F(SpoolTest, AMissingTemporaryFolderFailsWithTheSystemsText) {
  ::setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  auto seen = std::make_shared<Seen>();
  auto writer = spooled_upload(std::nullopt, recording(seen));
  // Writes fail once the task has ended; until then they may still be taken into the pipe.
  Result<void> wrote;
  const std::string data(64 * 1024, 'w');
  // Offers at most 6.25 MiB and stops at the first refusal.
  for (int i = 0; i < 100 && wrote; ++i) wrote = writer->write(bytes_of(data), {});
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().message, "No such file or directory (os error 2)");
  auto done = writer->shutdown({});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(seen->calls, 0);
}

}  // namespace
}  // namespace tovrel::remote
