// Moving file contents to and from the server: downloads read from the data connection on the reader's
// own thread, uploads spooled to a temporary file and sent with STOU under the exact wanted name, and
// copies inside the server as downloads and uploads again. Nothing sent here can replace or extend an
// existing file: the client never sends STOR, APPE, REST, RNFR or RNTO.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "ftp/ftp_fs.hpp"
#include "ftp/paths.hpp"
#include "platform/leftovers.hpp"
#include "remote/spool.hpp"
#include "transfer/streamed.hpp"
#include "vfs/posix.hpp"

namespace tovrel::ftp {

namespace {

constexpr const char* kTimedOut = "FTP: connection timed out";

core::Deadline wait_of(const protocol::Session& session) {
  return core::Deadline::after(session.limits().wait, kTimedOut);
}

bool is_receipt_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// The position of "FILE:" in `line`, in any letter case.
std::size_t find_file_marker(std::string_view line) {
  constexpr std::string_view marker = "file:";
  for (std::size_t at = 0; at + marker.size() <= line.size(); ++at)
    if (text::ascii_iequals(line.substr(at, marker.size()), marker)) return at;
  return std::string_view::npos;
}

// The readable side of a download, read on the caller's thread straight from the data connection into
// the caller's buffer. The end of the file is reported only once the server has confirmed the transfer;
// a failure after the start (of the data connection or of that final reply) is answered by the read
// that meets it. Dropping the reader closes both connections.
class DownloadReader final : public vfs::Reader {
 public:
  DownloadReader(std::shared_ptr<FtpFS> fs, protocol::Session session, protocol::StreamBox data)
      : fs_(std::move(fs)), session_(std::move(session)), data_(std::move(data)) {}

  Result<std::size_t> read(std::span<std::byte> into, std::stop_token stop) override {
    if (into.empty() || done_) return 0;
    auto got = data_->read(into, wait_of(session_), stop);
    if (got && *got > 0) return *got;
    if (!got && got.error().is_cancelled()) return fail(Error::cancelled());
    done_ = true;
    auto outcome = fs_->track(got ? finish(stop) : fail(std::move(got).error()));
    data_.reset();
    if (!outcome) {
      if (outcome.error().is_cancelled()) return fail(Error::cancelled());
      return fail(Error(outcome.error().message, EIO));
    }
    return 0;
  }
  // Every wait of the connections ends with the token.
  bool stops_promptly() const override { return true; }

 private:
  Result<void> finish(std::stop_token stop) {
    data_.reset();
    TRY(session_.finish(stop));
    return {};
  }

  std::shared_ptr<FtpFS> fs_;
  protocol::Session session_;
  protocol::StreamBox data_;
  bool done_ = false;
};

Error different_receipt(const std::string& receipt) {
  return Error("FTP: server created a different unique name or upload was cancelled; inspect " + receipt +
               ". This server must support exact-name STOU uploads; no existing file was overwritten");
}

// Steps after STOU was accepted: the file's bytes, the end of the data, and the server's confirmation.
// A plain connection takes the bytes straight from the spooled file; a secured one through a buffer.
// Before each piece is handed over, `ahead` is told the most the server may then hold of the file.
Result<void> send_upload(protocol::Session& session, protocol::StreamBox& data, remote::SpoolFile& file,
                         const std::function<void(std::uint64_t)>& ahead, std::stop_token cancelled) {
  std::uint64_t position = 0;
  bool direct = true;
  while (direct) {
    if (cancelled.stop_requested()) return fail(Error::cancelled());
    ahead(position + kUploadPiece);
    const auto sent = TRY(data->send_file(file.fd(), kUploadPiece, wait_of(session), cancelled));
    if (!sent)
      direct = false;
    else if (*sent == 0)
      break;
    else
      file.took(*sent);
    if (sent) position += *sent;
  }
  std::vector<std::byte> chunk(direct ? 0 : kUploadPiece);
  while (!direct) {
    if (cancelled.stop_requested()) return fail(Error::cancelled());
    const std::size_t got = TRY(file.read(std::span<std::byte>(chunk)));
    if (got == 0) break;
    ahead(position + got);
    TRY(protocol::write_all(*data, std::span<const std::byte>(chunk.data(), got), wait_of(session), cancelled));
    position += got;
    file.took(got);
  }
  TRY(data->flush(wait_of(session), cancelled));
  TRY(data->shutdown(wait_of(session), cancelled));
  std::byte extra[1];
  if (TRY(data->read(std::span<std::byte>(extra), wait_of(session), cancelled)) != 0)
    return fail(Error("FTP: unexpected data after upload"));
  data.reset();
  TRY(session.finish(cancelled));
  return {};
}

// The record of a file being uploaded, kept from before its first byte until the server has confirmed
// it, so that what a killed upload leaves is found again at the next connection to the server
// (`FtpFS::sweep_cut_uploads`). Each record says the most of the file the server may hold so far; it
// stays below the whole size, so that a file the server holds whole is never taken for a piece.
class UploadRecord {
 public:
  UploadRecord(std::string key, std::string path, std::uint64_t whole)
      : key_(std::move(key)), path_(std::move(path)), whole_(whole) {}
  UploadRecord(const UploadRecord&) = delete;
  UploadRecord& operator=(const UploadRecord&) = delete;

  void ahead(std::uint64_t most) {
    if (whole_ == 0) return;  // an empty file is whole once made
    most = std::min(most, whole_ - 1);
    if (recorded_ && most <= most_) return;
    recorded_ = true;
    most_ = std::max<std::uint64_t>(most, 1);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    platform::leftovers::made_on_server(
        key_, {path_, 0, std::chrono::duration_cast<std::chrono::seconds>(now).count(), most_});
  }
  // The upload is complete: the file is the user's now.
  void settle() {
    if (recorded_) platform::leftovers::settled_on_server(key_, path_);
    recorded_ = false;
  }

 private:
  std::string key_;
  std::string path_;
  std::uint64_t whole_;
  std::uint64_t most_ = 0;
  bool recorded_ = false;
};

// The spooled upload's writer, which starts the early sign-in at its first write.
class UploadWriter final : public vfs::Writer {
 public:
  UploadWriter(std::unique_ptr<remote::UploadWriter> spool, std::shared_ptr<FtpFS> fs,
               std::shared_ptr<EarlySignIn> early)
      : spool_(std::move(spool)), fs_(std::move(fs)), early_(std::move(early)) {}

  Result<void> write(std::span<const std::byte> data, std::stop_token stop) override {
    if (!started_) {
      started_ = true;
      early_->start(fs_);
    }
    return spool_->write(data, std::move(stop));
  }
  Result<void> shutdown(std::stop_token stop) override { return spool_->shutdown(std::move(stop)); }
  bool stops_promptly() const override { return spool_->stops_promptly(); }
  bool count_sent(std::function<void(std::uint64_t)> counter) override {
    return spool_->count_sent(std::move(counter));
  }

 private:
  std::unique_ptr<remote::UploadWriter> spool_;
  std::shared_ptr<FtpFS> fs_;
  std::shared_ptr<EarlySignIn> early_;
  bool started_ = false;
};

}  // namespace

Result<std::string> unique_path(const std::vector<std::string>& lines, std::string_view wanted) {
  for (const std::string& line : lines) {
    const std::size_t at = find_file_marker(line);
    if (at == std::string_view::npos) continue;
    std::string_view name = std::string_view(line).substr(at + 5);
    name = text::trim(name);
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    bool bad = name.empty();
    for (std::size_t i = 0; !bad && i < name.size();) bad = is_receipt_control(text::next_code_point(name, i));
    if (bad) return fail(Error("FTP: invalid STOU file receipt; inspect the destination folder"));
    if (name.front() == '/') return clean_path(name);
    const auto folder = vfs::posix::parent(std::string(wanted));
    if (!folder) return fail(Error("FTP: invalid upload path"));
    return vfs::posix::join(*folder, std::string(name));
  }
  return fail(Error(
      "FTP: STOU did not identify its unique file; upload stopped. Inspect the destination folder before retrying"));
}

Result<std::string> FtpFS::writable(const std::string& path) {
  Result<std::string> cleaned = clean_path(path);
  if (cleaned && *cleaned == "/") return fail(Error("FTP: the connection root cannot be changed or deleted"));
  return cleaned;
}

Result<void> FtpFS::absent(const std::string& path, std::stop_token stop) {
  if (!vfs::posix::parent(path)) return fail(Error("FTP: invalid destination"));
  protocol::Session session = TRY(this->session(stop));
  return absent(session, path, stop);
}

Result<void> FtpFS::absent(protocol::Session& session, const std::string& path, std::stop_token stop) {
  const auto folder = vfs::posix::parent(path);
  if (!folder) return fail(Error("FTP: invalid destination"));
  const std::string cleaned = TRY(clean_path(*folder));
  for (const vfs::FileMeta& entry : TRY(track(session.listing(cleaned, stop))))
    if (entry.path == path) return fail(Error("FTP: destination already exists"));
  return {};
}

Result<std::unique_ptr<vfs::Reader>> FtpFS::get_reader(const std::string& path, std::stop_token stop) {
  protocol::Session session = TRY(this->session(stop));
  const std::string native = TRY(protocol::Session::native(home_, path));
  auto started = [&]() -> Result<protocol::StreamBox> {
    auto [data, reply] = TRY(session.begin("RETR", native, "RETR", stop));
    return session.protect(std::move(data), stop);
  };
  protocol::StreamBox data = TRY(track(started()));
  sign_in_next();
  return std::unique_ptr<vfs::Reader>(std::make_unique<DownloadReader>(clone(), std::move(session), std::move(data)));
}

Result<std::uint64_t> FtpFS::get_file_size(const std::string& path, std::stop_token stop) {
  const vfs::FileMeta entry = TRY(meta(path, stop));
  return entry.is_dir ? 0 : entry.size;
}

// Nothing reaches the server before the writer is shut down, so there is nothing here to cancel. The
// upload signs in while its file is still being spooled (see EarlySignIn), then checks that the name is
// free and announces the file on that one connection once the spool is complete.
Result<std::unique_ptr<vfs::Writer>> FtpFS::get_writer(const std::string& path, std::stop_token) {
  std::string cleaned = TRY(writable(path));
  // The control connection of the upload, made while its file is still being spooled so that signing in
  // costs nothing once the file is complete. It is started by the first write (a writer dropped before
  // it wrote connects to nothing).
  auto early = std::make_shared<EarlySignIn>();
  auto step = [fs = clone(), early, path = std::move(cleaned)](remote::SpoolFile& file,
                                                               std::stop_token cancelled) -> Result<void> {
    return fs->track([&]() -> Result<void> {
      if (cancelled.stop_requested()) return fail(Error::cancelled());
      std::optional<protocol::Session> ready = early->take(*fs, cancelled);
      if (!ready) ready.emplace(TRY(fs->session(cancelled)));
      protocol::Session& session = *ready;
      TRY(fs->absent(session, path, cancelled));
      if (cancelled.stop_requested()) return fail(Error::cancelled());
      const std::string wanted = TRY(protocol::Session::native(fs->home(), path));
      auto [data, reply] = TRY(session.begin("STOU", wanted, "STOU", cancelled));
      const std::string receipt = TRY(unique_path(reply.lines, wanted));
      auto secured = session.protect(std::move(data), cancelled);
      if (receipt != wanted || cancelled.stop_requested()) return fail(different_receipt(receipt));
      if (!secured) return fail(secured.error());
      fs->sign_in_next();
      UploadRecord record(fs->work_key(), path, file.size());
      if (auto sent = send_upload(
              session, *secured, file, [&](std::uint64_t most) { record.ahead(most); }, cancelled);
          !sent)
        return fail(Error(sent.error().message + "; FTP upload may remain at " + receipt +
                          "; refresh and inspect before retrying"));
      record.settle();
      return {};
    }());
  };
  return std::unique_ptr<vfs::Writer>(
      std::make_unique<UploadWriter>(remote::spooled_upload(std::nullopt, std::move(step)), clone(), std::move(early)));
}

Result<void> FtpFS::copy_file(const std::string& from, const std::string& to,
                              const std::shared_ptr<vfs::Progress>& progress, std::stop_token stop) {
  const std::string source = TRY(clean_path(from));
  const std::string destination = TRY(clean_path(to));
  if (vfs::posix::is_within(destination, source)) return fail(Error("FTP: cannot copy an entry inside itself"));
  return transfer::copy_within(*this, source, destination, progress, stop);
}

Result<void> FtpFS::rename(const std::string&, const std::string&, std::stop_token) {
  return fail(
      Error("FTP: no-overwrite rename is unavailable; use Copy or Move on a server with exact-name STOU support"));
}

}  // namespace tovrel::ftp
