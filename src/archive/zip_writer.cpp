/*
 * Writes a ZIP archive front to back to a vfs::Writer, without seeking back. A file or link runs
 * through begin, write and end_file: its plain bytes are checksummed, deflated or kept as they
 * are, encrypted when a password is set, and gathered in a pending buffer that goes out in blocks.
 * Sizes are counted on the way and written after the data. One entry is open at a time; its
 * finished record joins a list from which finish builds the central directory, so finish has to
 * come last.
 */
#include "archive/zip_writer.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace tovrel::archive {

namespace {

// Written low byte first, so 0x04034b50 becomes the bytes 50 4B 03 04, "PK" and two numbers.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocator64Signature = 0x07064b50;

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kAesMethod = 99;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kDescriptorFlag = 0x0008;
constexpr std::uint16_t kUtf8Flag = 0x0800;
// Version 2.0 (deflate, folders), 4.5 (ZIP64 records) and 5.1 (AES), and the program's own: Unix, 6.3.
constexpr std::uint16_t kVersionBase = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kVersionAes = 51;
constexpr std::uint16_t kMadeBy = (3 << 8) | 63;

// Both the largest value a 32-bit field holds and the mark that the real value stands in a ZIP64
// record; kMax16 serves the entry count likewise.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint64_t kMax16 = 0xFFFFu;
// A file stated this large gets its ZIP64 records from the start: deflate and the encryption's salt and
// code can add a little to what is stored.
constexpr std::uint64_t kZip64From = 0xFF000000u;
// Written to the destination in blocks of about this size.
constexpr std::size_t kWriteBlock = 64 * 1024;

// AE-2 with AES-256: salt, key derivation and authentication code sizes.
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kVerifierSize = 2;
constexpr std::size_t kCodeSize = 10;
constexpr int kKeyRounds = 1000;

// Little-endian fields of the records.
struct Record {
  std::string bytes;
  void u8(std::uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  // Keeps the low 16 bits only, low byte first: 0x1234 becomes 34 12. A value that may be larger
  // is clamped by the caller, as finish() does with the entry count.
  void u16(std::uint64_t v) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void u32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void text(std::string_view s) { bytes.append(s); }
};

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (1 << 5) | 1;  // 1980-01-01, the earliest a DOS date can say
};

// Packs local time into the two DOS fields, with seconds halved: 2024-03-15 13:45:30 gives the
// date 44<<9 | 3<<5 | 15 = 22639 and the time 13<<11 | 45<<5 | 15 = 28079. Missing times and years
// before 1980 keep the default.
DosTime dos_stamp(std::int64_t seconds) {
  DosTime out;
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (seconds <= 0 || !::localtime_r(&t, &local) || local.tm_year < 80) return out;
  // The year has seven bits, so 2107 is the last one; later times become 2107-12-31 23:59:58
  // instead of spilling out of the field.
  if (local.tm_year > 80 + 127) return DosTime{(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  out.date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  out.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return out;
}

// ASCII names read the same either way and need no flag. Names that are not valid UTF-8 go out as
// raw bytes without it, since the flag would promise an encoding they lack.
bool needs_utf8_flag(std::string_view name) {
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  return !ascii && text::is_valid_utf8(name);
}

// AES-256 in WinZip's counter mode (a little-endian block counter that starts at 1), with HMAC-SHA1
// over the encrypted bytes; keys from the password by PBKDF2-HMAC-SHA1.
class AesEncryption {
 public:
  AesEncryption() = default;
  AesEncryption(const AesEncryption&) = delete;
  AesEncryption& operator=(const AesEncryption&) = delete;
  ~AesEncryption() { release(); }

  // A fresh salt and keys; answers what precedes the encrypted bytes: the salt and the password verifier.
  Result<std::string> start(const std::string& password) {
    // Frees the contexts of an earlier entry that broke off before finish().
    release();
    std::array<unsigned char, kSaltSize> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return fail(Error("cannot encrypt the archive"));
    // One derivation yields 66 bytes: 32 for the cipher, 32 for the HMAC, and 2 for the password
    // verifier.
    std::array<unsigned char, 2 * kKeySize + kVerifierSize> keys{};
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt.data(),
                               static_cast<int>(salt.size()), kKeyRounds, static_cast<int>(keys.size()),
                               keys.data()) != 1)
      return fail(Error("cannot encrypt the archive"));
    bool ready = false;
    cipher_ = EVP_CIPHER_CTX_new();
    mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (cipher_ && mac_ && (mac_ctx_ = EVP_MAC_CTX_new(mac_))) {
      char digest[] = "SHA1";
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
      // ECB encrypts bare counter blocks, as refill() does the counting itself. Padding is off so
      // that 4096 bytes in give exactly 4096 out.
      ready = EVP_EncryptInit_ex(cipher_, EVP_aes_256_ecb(), nullptr, keys.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(cipher_, 0) == 1 &&
              EVP_MAC_init(mac_ctx_, keys.data() + kKeySize, kKeySize, params) == 1;
    }
    std::string head(reinterpret_cast<const char*>(salt.data()), salt.size());
    head.append(reinterpret_cast<const char*>(keys.data()) + 2 * kKeySize, kVerifierSize);
    // Wiped only after both contexts have taken their keys and the verifier is copied, but before
    // the failure return, so that no path leaves the keys on the stack.
    OPENSSL_cleanse(keys.data(), keys.size());
    counter_.fill(0);
    // Marks the key stream as used up, so the first byte encrypted triggers refill().
    used_ = stream_.size();
    if (!ready) return fail(Error("cannot encrypt the archive"));
    return head;
  }

  // Encrypts in place. The key stream position carries over between calls, so the result does not
  // depend on how the data is split. The HMAC is fed after the XOR because it covers the encrypted
  // bytes.
  Result<void> encrypt(std::span<unsigned char> data) {
    for (auto& byte : data) {
      if (used_ == stream_.size()) TRY(refill());
      byte ^= stream_[used_++];
    }
    if (!data.empty() && EVP_MAC_update(mac_ctx_, data.data(), data.size()) != 1)
      return fail(Error("cannot encrypt the archive"));
    return {};
  }

  // The authentication code that follows the encrypted bytes.
  Result<std::string> finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> code{};
    std::size_t size = 0;
    // HMAC-SHA1 yields 20 bytes, of which the format stores the first 10.
    if (EVP_MAC_final(mac_ctx_, code.data(), &size, code.size()) != 1 || size < kCodeSize)
      return fail(Error("cannot encrypt the archive"));
    release();
    return std::string(reinterpret_cast<const char*>(code.data()), kCodeSize);
  }

 private:
  // The next blocks of key stream: the counter, incremented before each block, encrypted.
  Result<void> refill() {
    std::array<unsigned char, 4096> counters{};
    for (std::size_t at = 0; at < counters.size(); at += 16) {
      // Adds one with carry from the lowest byte: the first block is 01 00 00..., and FF 00 is
      // followed by 00 01.
      for (auto& b : counter_)
        if (++b != 0) break;
      std::memcpy(counters.data() + at, counter_.data(), 16);
    }
    int size = 0;
    if (EVP_EncryptUpdate(cipher_, stream_.data(), &size, counters.data(), static_cast<int>(counters.size())) != 1 ||
        size != static_cast<int>(stream_.size()))
      return fail(Error("cannot encrypt the archive"));
    used_ = 0;
    return {};
  }
  // Clearing the pointers makes repeated calls harmless: finish(), the next start() and the
  // destructor all come through here.
  void release() {
    if (cipher_) EVP_CIPHER_CTX_free(cipher_);  // clears the key schedule
    if (mac_ctx_) EVP_MAC_CTX_free(mac_ctx_);
    if (mac_) EVP_MAC_free(mac_);
    cipher_ = nullptr;
    mac_ctx_ = nullptr;
    mac_ = nullptr;
    OPENSSL_cleanse(stream_.data(), stream_.size());
  }

  EVP_CIPHER_CTX* cipher_ = nullptr;
  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* mac_ctx_ = nullptr;
  std::array<unsigned char, 16> counter_{};
  std::array<unsigned char, 4096> stream_{};
  std::size_t used_ = 4096;
};

// What the central directory says of one entry.
struct ZipEntry {
  std::string name;
  std::uint16_t version = kVersionBase;
  std::uint16_t flags = 0;
  std::uint16_t method = kStored;  // as the headers say it: 99 for an encrypted entry
  // The real compression method, kept apart because `method` turns into 99 under encryption; the
  // AES extra field hands it to the reader.
  std::uint16_t stored_method = kStored;
  DosTime when;
  std::optional<std::uint32_t> mtime;  // for the extended timestamp
  std::uint32_t crc = 0;
  // Counts everything between the local header and the descriptor, including salt, verifier and
  // authentication code, while `size` counts the plain bytes.
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint32_t attributes = 0;
  bool encrypted = false;
  bool zip64 = false;  // ZIP64 records from the local header on
};

class ZipWriter final : public ArchiveWriter {
 public:
  ZipWriter(vfs::Writer& out, const std::optional<std::string>& password, std::stop_token stop)
      : out_(out), stop_(std::move(stop)) {
    if (password) password_ = *password;
  }
  ~ZipWriter() override {
    if (deflating_) deflateEnd(&z_);
    OPENSSL_cleanse(password_.data(), password_.size());
  }

  // Bypasses begin() and end_file(): a folder has no data, hence no descriptor and no encryption,
  // and its zero sizes and checksum are already final in the local header. The trailing slash is
  // what marks the name as a folder.
  Result<void> add_folder(const std::string& name, const vfs::FileMeta& meta) override {
    ZipEntry e = entry(name.ends_with('/') ? name : name + "/", meta, S_IFDIR, 0755);
    e.attributes |= 0x10;  // the MS-DOS folder attribute
    TRY(put(local_header(e)));
    entries_.push_back(std::move(e));
    return {};
  }
  // The link's target is stored as the entry's data; S_IFLNK in the attributes tells a reader to
  // take it as a link.
  Result<void> add_link(const std::string& name, const vfs::FileMeta& meta, const std::string& target) override {
    TRY(begin(entry(name, meta, S_IFLNK, 0777), kStored, target.size()));
    TRY(write(std::span(reinterpret_cast<const std::byte*>(target.data()), target.size())));
    return end_file();
  }
  // The stated size only decides on ZIP64 records; the sizes written later are those counted in
  // write() and emit().
  Result<void> begin_file(const std::string& name, const vfs::FileMeta& meta) override {
    return begin(entry(name, meta, S_IFREG, 0644), kDeflated, meta.size);
  }
  Result<void> write(std::span<const std::byte> data) override {
    current_.size += data.size();
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(data.data()), data.size());
    if (current_.stored_method == kStored) return emit(data);
    return deflate_some(data, Z_NO_FLUSH);
  }
  Result<void> end_file() override {
    // Deflate's last bytes have to be encrypted before the authentication code is taken, as the
    // code covers them too.
    if (current_.stored_method == kDeflated) TRY(deflate_some({}, Z_FINISH));
    if (current_.encrypted) {
      std::string code = TRY(aes_.finish());
      TRY(emit_plain(code));
    }
    // AE-2 leaves the checksum out: the authentication code protects the bytes instead.
    current_.crc = current_.encrypted ? 0 : static_cast<std::uint32_t>(crc_);
    // Without ZIP64 the descriptor has 32-bit sizes, and the local header that settled this is
    // already written, so a source that outgrew its stated size cannot be recorded.
    if (!current_.zip64 && (current_.size > kMax32 || current_.compressed > kMax32))
      return fail(Error("Source grew during archiving"));
    Record d;
    d.u32(kDescriptorSignature);
    d.u32(current_.crc);
    // The field width has to match the local header: readers expect 8-byte sizes exactly when it
    // carried the ZIP64 extra.
    if (current_.zip64) {
      d.u64(current_.compressed);
      d.u64(current_.size);
    } else {
      d.u32(current_.compressed);
      d.u32(current_.size);
    }
    TRY(put(d.bytes));
    entries_.push_back(std::move(current_));
    current_ = ZipEntry{};
    return {};
  }
  Result<void> finish() override {
    // Everything put so far precedes the central directory, so the running count is its offset.
    const std::uint64_t start = written_;
    for (const auto& e : entries_) TRY(put(central_header(e)));
    const std::uint64_t size = written_ - start;
    const std::uint64_t count = entries_.size();
    Record end;
    // Reaching the limit is enough, because the limit itself is the mark: 65535 entries already
    // need the ZIP64 record, 65534 do not.
    if (count >= kMax16 || start >= kMax32 || size >= kMax32) {
      const std::uint64_t end64 = written_;
      end.u32(kEnd64Signature);
      // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
      end.u64(44);
      end.u16(kMadeBy);
      end.u16(kVersionZip64);
      end.u32(0);
      end.u32(0);
      end.u64(count);
      end.u64(count);
      end.u64(size);
      end.u64(start);
      end.u32(kLocator64Signature);
      end.u32(0);
      end.u64(end64);
      end.u32(1);
    }
    end.u32(kEndSignature);
    end.u16(0);
    end.u16(0);
    // Saturates to the mark: 70000 entries are written as 65535, and the ZIP64 record holds the
    // real count. The directory's size and offset below work the same way.
    end.u16(std::min(count, kMax16));
    end.u16(std::min(count, kMax16));
    end.u32(std::min(size, kMax32));
    end.u32(std::min(start, kMax32));
    end.u16(0);
    TRY(put(end.bytes));
    TRY(flush());
    return out_.shutdown(stop_);
  }

 private:
  ZipEntry entry(const std::string& name, const vfs::FileMeta& meta, std::uint32_t type, std::uint32_t mode) const {
    ZipEntry e;
    e.name = name;
    if (needs_utf8_flag(name)) e.flags |= kUtf8Flag;
    // Milliseconds to seconds; a missing time becomes 0, which gives the 1980 DOS date and no
    // extended timestamp.
    std::int64_t seconds = meta.modified.value_or(0) / 1000;
    e.when = dos_stamp(seconds);
    if (seconds > 0 && seconds <= 0x7FFFFFFF) e.mtime = static_cast<std::uint32_t>(seconds);
    // The Unix mode sits in the upper 16 bits: a regular file with 0644 is 0x81A4, stored as
    // 0x81A40000.
    e.attributes = (type | (meta.mode ? (*meta.mode & 0777) : mode)) << 16;
    // The local header's offset, so the header has to be the next thing put after this call.
    e.offset = written_;
    return e;
  }

  // Starts a streamed entry: its local header, then the encryption's salt and verifier.
  Result<void> begin(ZipEntry e, std::uint16_t method, std::uint64_t stated_size) {
    e.flags |= kDescriptorFlag;
    e.stored_method = method;
    e.method = method;
    // The threshold lies about 16 MiB below the 32-bit limit, which leaves room for what deflate
    // and encryption add.
    e.zip64 = stated_size >= kZip64From;
    if (e.zip64) e.version = kVersionZip64;
    if (!password_.empty()) {
      e.encrypted = true;
      e.flags |= kEncryptedFlag;
      e.method = kAesMethod;
      e.version = kVersionAes;
    }
    TRY(put(local_header(e)));
    // Has to precede the emit_plain() below, which adds the 18 bytes of salt and verifier to
    // current_.compressed.
    current_ = std::move(e);
    crc_ = crc32_z(0, nullptr, 0);
    if (current_.encrypted) {
      std::string head = TRY(aes_.start(password_));
      TRY(emit_plain(head));
    }
    if (method == kDeflated) {
      if (!deflating_) {
        // Negative window bits give raw deflate without zlib's header and trailer, as ZIP
        // requires. The stream is set up once and only reset for later entries.
        if (deflateInit2(&z_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
          return fail(Error("cannot compress the archive"));
        deflating_ = true;
      } else if (deflateReset(&z_) != Z_OK) {
        return fail(Error("cannot compress the archive"));
      }
    }
    return {};
  }

  // The extras both headers carry: the modification time in seconds and the AES record.
  void common_extras(Record& r, const ZipEntry& e) const {
    // Five bytes follow: a flag byte saying that only the modification time is present, and the
    // time itself.
    if (e.mtime) {
      r.u16(0x5455);
      r.u16(5);
      r.u8(1);
      r.u32(*e.mtime);
    }
    if (e.encrypted) {
      r.u16(0x9901);
      r.u16(7);
      r.u16(2);  // AE-2
      r.text("AE");
      r.u8(3);  // AES-256
      r.u16(e.stored_method);
    }
  }

  std::string local_header(const ZipEntry& e) const {
    Record extras;
    // Placeholders for the two 64-bit sizes, which are unknown until the data has passed; the
    // descriptor carries them.
    if (e.zip64) {
      extras.u16(0x0001);
      extras.u16(16);
      extras.u64(0);
      extras.u64(0);
    }
    common_extras(extras, e);
    Record r;
    r.u32(kLocalSignature);
    r.u16(e.version);
    r.u16(e.flags);
    r.u16(e.method);
    r.u16(e.when.time);
    r.u16(e.when.date);
    r.u32(0);  // the checksum and sizes follow the data, or are nothing for a folder
    r.u32(e.zip64 ? kMax32 : 0);
    r.u32(e.zip64 ? kMax32 : 0);
    r.u16(e.name.size());
    r.u16(extras.bytes.size());
    r.text(e.name);
    r.text(extras.bytes);
    return std::move(r.bytes);
  }

  std::string central_header(const ZipEntry& e) const {
    Record zip64;
    // Only values whose 32-bit field is saturated go in, in this fixed order, since a reader
    // assigns them by looking for 0xFFFFFFFF fields. A small file at offset 5 GiB therefore gets 8
    // bytes, just the offset.
    if (e.size >= kMax32) zip64.u64(e.size);
    if (e.compressed >= kMax32) zip64.u64(e.compressed);
    if (e.offset >= kMax32) zip64.u64(e.offset);
    Record extras;
    if (!zip64.bytes.empty()) {
      extras.u16(0x0001);
      extras.u16(zip64.bytes.size());
      extras.text(zip64.bytes);
    }
    common_extras(extras, e);
    Record r;
    r.u32(kCentralSignature);
    r.u16(kMadeBy);
    // A large offset alone can call for ZIP64 in an entry that began without it; an AES entry
    // keeps its higher 51.
    r.u16(zip64.bytes.empty() ? e.version : std::max(e.version, kVersionZip64));
    r.u16(e.flags);
    r.u16(e.method);
    r.u16(e.when.time);
    r.u16(e.when.date);
    r.u32(e.crc);
    r.u32(std::min(e.compressed, kMax32));
    r.u32(std::min(e.size, kMax32));
    r.u16(e.name.size());
    r.u16(extras.bytes.size());
    r.u16(0);  // comment
    r.u16(0);  // disk
    r.u16(0);  // internal attributes
    r.u32(e.attributes);
    r.u32(std::min(e.offset, kMax32));
    r.text(e.name);
    r.text(extras.bytes);
    return std::move(r.bytes);
  }

  // Runs deflate until the input is taken and hands each filled buffer to emit(). Nothing of
  // `data` is referenced by pending input after a successful return, so the caller may reuse its
  // buffer.
  Result<void> deflate_some(std::span<const std::byte> data, int flush_mode) {
    z_.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    std::array<std::byte, 16384> out{};
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out.data());
      z_.avail_out = static_cast<uInt>(out.size());
      int rc = deflate(&z_, flush_mode);
      if (rc == Z_STREAM_ERROR) return fail(Error("cannot compress the archive"));
      std::size_t n = out.size() - z_.avail_out;
      if (n > 0) TRY(emit(std::span<const std::byte>(out.data(), n)));
      // A full output buffer may hide more output, so another round follows even with no input
      // left. When finishing, only Z_STREAM_END counts.
      if (flush_mode == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return {};
    }
  }

  // Stored bytes of the current entry, encrypted when the archive is.
  Result<void> emit(std::span<const std::byte> data) {
    if (!current_.encrypted) {
      current_.compressed += data.size();
      return put(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    // A copy, because encrypt() works in place and the caller's bytes are const.
    std::vector<unsigned char> sealed(reinterpret_cast<const unsigned char*>(data.data()),
                                      reinterpret_cast<const unsigned char*>(data.data()) + data.size());
    TRY(aes_.encrypt(sealed));
    current_.compressed += sealed.size();
    return put(std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
  }
  // Bytes of the entry that the encryption adds around its data.
  Result<void> emit_plain(const std::string& bytes) {
    // These bytes skip encryption and the HMAC but belong to the compressed size: 16 + 2 + 10 = 28
    // per encrypted entry.
    current_.compressed += bytes.size();
    return put(bytes);
  }

  Result<void> put(std::string_view bytes) {
    pending_.append(bytes);
    // Counts bytes when they are accepted, not when they are flushed, so offsets are right while
    // data is still pending.
    written_ += bytes.size();
    if (pending_.size() >= kWriteBlock) return flush();
    return {};
  }
  Result<void> flush() {
    if (pending_.empty()) return {};
    std::string out;
    // Empties the buffer before writing, so a failed write does not leave the same bytes to be
    // sent again.
    out.swap(pending_);
    return out_.write(std::span(reinterpret_cast<const std::byte*>(out.data()), out.size()), stop_);
  }

  // Held by reference: the destination has to outlive this writer.
  vfs::Writer& out_;
  std::stop_token stop_;
  std::string password_;
  std::vector<ZipEntry> entries_;
  ZipEntry current_;
  uLong crc_ = 0;
  z_stream z_{};
  bool deflating_ = false;
  AesEncryption aes_;
  std::string pending_;
  std::uint64_t written_ = 0;
};

}  // namespace

Result<std::unique_ptr<ArchiveWriter>> make_zip_writer(const std::optional<std::string>& password, vfs::Writer& out,
                                                       std::stop_token stop) {
  return std::unique_ptr<ArchiveWriter>(std::make_unique<ZipWriter>(out, password, std::move(stop)));
}

}  // namespace tovrel::archive
