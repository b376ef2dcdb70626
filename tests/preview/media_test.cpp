// Thumbnails and byte previews through the dispatcher, cross-checked with ImageMagick, ffmpeg, pandoc
// and pdftoppm on samples they make.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "preview/files.hpp"
#include "preview/image.hpp"
#include "preview/thumbnails.hpp"
#include "preview/video_thumb.hpp"
#include "support/headless.hpp"
#include "support/pdf.hpp"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

void run(const std::string& command) {
  int status = -1;
  std::string out = capture(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

// The mean absolute error of two pictures of the same size, 0 to 1, by ImageMagick.
double difference(const fs::path& a, const fs::path& b) {
  std::string out =
      capture("compare -metric MAE " + testing::quoted(a.string()) + " " + testing::quoted(b.string()) + " null: 2>&1");
  auto open = out.find('(');
  if (open == std::string::npos) return 1.0;
  return std::stod(out.substr(open + 1));
}

// A PNG of `w` × `h` grey pixels made by our own encoder (ImageMagick's policy refuses such sizes).
void grey_png(const fs::path& p, std::uint32_t w, std::uint32_t h) {
  preview::Picture pic{w, h, 1, 8, preview::Pixels(std::size_t(w) * h, 200)};
  write(p, *preview::encode_png(pic));
}

std::string size_of(const fs::path& png) { return capture("identify -format %wx%h " + testing::quoted(png.string())); }

class Media : public HeadlessTest {
 protected:
  // Samples are made once for the whole suite.
  static fs::path samples() {
    static fs::path dir = [] {
      fs::path d = fs::temp_directory_path() / ("tovrel-media-" + std::to_string(::getpid()));
      fs::create_directories(d);
      return d;
    }();
    return dir;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(samples(), ec);
  }
  Json thumb(const std::string& location, const std::string& id = "thumb-1") {
    return call("thumbnail", {{"path", location}, {"opId", id}}).value;
  }
  std::string thumb_file(const fs::path& p) {
    Json r = thumb(local_uri(p));
    EXPECT_TRUE(r.is_string()) << p << ": " << r.dump();
    return r.is_string() ? std::string(r) : std::string();
  }
};

TEST_F(Media, PictureThumbnailsAgreeWithImageMagick) {
  const fs::path s = samples();
  // A picture with detail, colour and a transparent corner.
  run("convert -size 300x200 gradient:red-blue -fill '#2c8' -draw 'circle 150,100 150,30' -fill none "
      "-stroke black -draw 'line 0,0 299,199' " +
      testing::quoted((s / "base.png").string()));
  run("convert " + testing::quoted((s / "base.png").string()) +
      " -alpha set -fill '#0000' -draw 'color 0,0 floodfill' "
      "-channel A -fx 'i<40&&j<40?0:1' " +
      testing::quoted((s / "alpha-base.png").string()));
  struct Case {
    std::string name, make;
    double limit;
  };
  const std::vector<Case> cases = {
      {"rgb8.png", "base.png", 0.01},
      {"rgb16.png", "base.png -depth 16", 0.01},
      {"palette.png", "base.png -colors 64 PNG8:", 0.02},
      {"grey.png", "base.png -colorspace Gray", 0.01},
      {"greyalpha.png", "alpha-base.png -colorspace Gray -type GrayscaleAlpha", 0.02},
      {"alpha.png", "alpha-base.png", 0.02},
      {"interlaced.png", "base.png -interlace PNG", 0.01},
      {"small.png", "base.png -resize 31x17!", 0.03},
      {"baseline.jpg", "base.png -quality 92", 0.02},
      {"progressive.jpg", "base.png -interlace JPEG -quality 92", 0.02},
      {"cmyk.jpg", "base.png -colorspace CMYK -quality 95", 0.03},
      {"rotated.jpg", "base.png -orient RightTop", 0.02},
      {"plain.bmp", "base.png BMP3:", 0.01},
      {"alpha.bmp", "alpha-base.png", 0.02},
      {"icon.ico", "base.png -resize 48x32!", 0.03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path source = folder / c.name;
    std::string make = c.make;
    auto space = make.find(' ');
    std::string input = make.substr(0, space), rest = space == std::string::npos ? "" : make.substr(space);
    std::string prefix;
    if (auto colon = rest.rfind(':'); colon != std::string::npos && colon + 1 == rest.size()) {
      auto start = rest.rfind(' ', colon);
      prefix = rest.substr(start + 1);
      rest = rest.substr(0, start);
    }
    run("convert " + testing::quoted((s / input).string()) + rest + " " + prefix + testing::quoted(source.string()));
    std::string ours = thumb_file(source);
    ASSERT_FALSE(ours.empty());
    // The peer's thumbnail at our size, in the stored orientation, as sRGB for the comparison.
    std::string geometry = size_of(ours);
    fs::path theirs = work / ("ref-" + c.name + ".png");
    run("convert " + testing::quoted(source.string()) + "[0] -colorspace sRGB -thumbnail " + geometry + "! " +
        testing::quoted(("PNG32:" + theirs.string())));
    fs::path ours32 = work / ("ours-" + c.name + ".png");
    run("convert " + testing::quoted(ours) + " " + testing::quoted(("PNG32:" + ours32.string())));
    EXPECT_LT(difference(ours32, theirs), c.limit);
  }
  // The colour type stays as the file carries it: 16-bit and alpha survive into the thumbnail.
  EXPECT_EQ(capture("identify -format %z " + testing::quoted(thumb_file(folder / "rgb16.png"))), "16");
  EXPECT_EQ(capture("identify -format %[channels] " + testing::quoted(thumb_file(folder / "alpha.png"))), "srgba");
  // Stored orientation: the picture is 300 × 200, whatever its orientation tag says.
  EXPECT_EQ(size_of(thumb_file(folder / "rotated.jpg")), "320x213");
  EXPECT_EQ(size_of(thumb_file(folder / "small.png")), "320x175");
}

TEST_F(Media, RefusesWhatItCannotDecodeWithThePartsTexts) {
  const fs::path s = samples();
  run("convert -size 8x8 xc:red " + testing::quoted((folder / "a.gif").string()));
  fs::path text = folder / "notes.png";
  write(text, "just text");
  EXPECT_EQ(thumb(local_uri(folder / "a.gif"))["message"], "The image format GIF is not supported");
  EXPECT_EQ(thumb(local_uri(text))["message"], "The image format could not be determined");
  EXPECT_EQ(thumb(local_uri(folder))["message"], "File exceeds thumbnail limit");
  // Exactly 32 MiB is read; one byte more is refused before reading.
  fs::path big = folder / "big.jpg";
  { std::ofstream(big) << "x"; }
  fs::resize_file(big, 33554433);
  EXPECT_EQ(thumb(local_uri(big))["message"], "File exceeds thumbnail limit");
  fs::resize_file(big, 33554432);
  EXPECT_EQ(thumb(local_uri(big))["message"], "The image format could not be determined");
  EXPECT_EQ(thumb("ssh://host/a.png")["message"], "Automatic thumbnails are local only");
  EXPECT_EQ(thumb("zip://" + (folder / "a.zip").string() + "::/clip.mp4")["message"],
            "Automatic thumbnails are local only");
  // Sizes: one side over 16,384 fails before decoding; a pixel buffer over 128 MiB as well.
  grey_png(folder / "wide.png", 16385, 1);
  EXPECT_EQ(thumb(local_uri(folder / "wide.png"))["message"], "Image size exceeds limit");
  grey_png(folder / "edge.png", 16384, 1);
  EXPECT_TRUE(thumb(local_uri(folder / "edge.png")).is_string());
}

// A picture inside an archive is read through the archive (from a compressed tar's in-memory copies when
// it has one) and thumbnailed like a file; its cache name follows the archive file too.
TEST_F(Media, PicturesInsideArchivesGiveThumbnails) {
  fs::path src = folder / "src";
  fs::create_directories(src / "pics/deep/er");
  run("convert -size 400x300 gradient:navy-gold " + testing::quoted((src / "pics/cat.png").string()));
  fs::copy_file(src / "pics/cat.png", src / "pics/deep/er/cat.png");
  run("cd " + testing::quoted(src.string()) + " && zip -q -r -X ../a.zip pics && bsdtar -czf ../a.tar.gz pics");
  run("convert " + testing::quoted((src / "pics/cat.png").string()) +
      " -resize 320x240 PNG32:" + testing::quoted((folder / "theirs.png").string()));
  std::vector<std::string> made;
  for (const char* member : {"a.zip::/pics/cat.png", "a.tar.gz::/pics/cat.png", "a.tar.gz::/pics/deep/er/cat.png"}) {
    Json r = thumb("zip://" + (folder / member).string(), std::string("member-") + std::to_string(made.size()));
    ASSERT_TRUE(r.is_string()) << member << ": " << r.dump();
    std::string file = r;
    EXPECT_EQ(size_of(file), "320x240") << member;
    fs::path ours32 = folder / ("ours-" + std::to_string(made.size()) + ".png");
    run("convert " + testing::quoted(file) + " PNG32:" + testing::quoted(ours32.string()));
    EXPECT_LT(difference(ours32, folder / "theirs.png"), 0.02) << member;
    made.push_back(file);
  }
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), 3u);
  // The same member of a rewritten archive (new time, same member) gets a cache file of its own.
  const std::string zip_member = "zip://" + (folder / "a.zip").string() + "::/pics/cat.png";
  EXPECT_EQ(thumb(zip_member, "again"), made[0]);
  fs::last_write_time(folder / "a.zip", fs::last_write_time(folder / "a.zip") + std::chrono::seconds(5));
  Json after = thumb(zip_member, "touched");
  ASSERT_TRUE(after.is_string()) << after.dump();
  EXPECT_NE(std::string(after), made[0]);
  EXPECT_EQ(size_of(after), "320x240");
  EXPECT_EQ(thumb("zip://" + (folder / "a.zip").string() + "::/pics/none.png", "missing")["message"],
            (folder / "a.zip").string() + ": /pics/none.png: no such file or folder");
}

TEST(Decode, FitsIntoTheBoxAsTheExamplesSay) {
  EXPECT_EQ(preview::fit_size(4000, 3000, 320, 320), std::make_pair(320u, 240u));
  EXPECT_EQ(preview::fit_size(100, 50, 320, 320), std::make_pair(320u, 160u));
  EXPECT_EQ(preview::fit_size(320, 320, 320, 320), std::make_pair(320u, 320u));
  EXPECT_EQ(preview::fit_size(3, 1000, 320, 320), std::make_pair(1u, 320u));
  EXPECT_EQ(preview::fit_size(1, 1, 320, 320), std::make_pair(320u, 320u));
}

TEST(Decode, ScalingIsTheMeanOfTheCoveredSourcePixels) {
  // Against a plain area average computed cell by cell in double precision: reductions by whole and
  // fractional factors, enlargements, one-pixel sides, alpha and 16-bit samples.
  struct Case {
    std::uint32_t w, h, box;
    unsigned channels, depth;
  };
  const Case cases[] = {{3000, 2000, 320, 3, 8}, {641, 479, 320, 4, 8}, {100, 50, 320, 1, 8},
                        {3, 1000, 320, 2, 8},    {37, 23, 10, 3, 16},   {1, 1, 320, 3, 8}};
  std::mt19937 random(11);
  for (const auto& c : cases) {
    preview::Picture in{c.w, c.h, c.channels, c.depth, {}};
    in.data.resize(std::size_t(c.w) * c.h * in.bytes_per_pixel());
    for (auto& b : in.data) b = static_cast<std::uint8_t>(random());
    const auto out = preview::fit(in, c.box, c.box);
    const auto [ow, oh] = preview::fit_size(c.w, c.h, c.box, c.box);
    ASSERT_EQ(out.width, ow);
    ASSERT_EQ(out.height, oh);
    auto sample = [&](const preview::Picture& p, std::size_t x, std::size_t y, unsigned ch) -> double {
      const std::size_t i = (y * p.width + x) * p.channels + ch;
      if (p.depth == 16) return reinterpret_cast<const std::uint16_t*>(p.data.data())[i];
      return p.data[i];
    };
    const double sx = double(c.w) / ow, sy = double(c.h) / oh;
    double worst = 0;
    for (std::uint32_t y = 0; y < oh; y += std::max<std::uint32_t>(1, oh / 17))
      for (std::uint32_t x = 0; x < ow; x += std::max<std::uint32_t>(1, ow / 13))
        for (unsigned ch = 0; ch < c.channels; ++ch) {
          double sum = 0, area = 0;
          for (auto yy = std::size_t(y * sy); yy < c.h && double(yy) < (y + 1) * sy; ++yy)
            for (auto xx = std::size_t(x * sx); xx < c.w && double(xx) < (x + 1) * sx; ++xx) {
              const double cover = (std::min((x + 1) * sx, xx + 1.0) - std::max(x * sx, double(xx))) *
                                   (std::min((y + 1) * sy, yy + 1.0) - std::max(y * sy, double(yy)));
              sum += cover * sample(in, xx, yy, ch);
              area += cover;
            }
          worst = std::max(worst, std::abs(sum / area - sample(out, x, y, ch)));
        }
    EXPECT_LE(worst, c.depth == 16 ? 2.0 : 1.0) << c.w << "x" << c.h << " into " << c.box;
  }
}

TEST_F(Media, CutAndDamagedPicturesFailCleanly) {
  // Two hundred pictures cut at random places or with random bytes changed: each decodes or fails with
  // a sentence, never crashes.
  const fs::path s = samples();
  std::vector<std::string> originals;
  for (const char* make : {"-quality 90 x.jpg", "-interlace JPEG x.jpg", "x.png", "-interlace PNG x.png", "BMP3:x.bmp",
                           "-resize 32x32! x.ico"}) {
    std::string m = make;
    auto space = m.rfind(' ');
    std::string opts = space == std::string::npos ? "" : m.substr(0, space);
    std::string out = space == std::string::npos ? m : m.substr(space + 1);
    std::string target = out;
    if (auto colon = out.find(':'); colon != std::string::npos) target = out.substr(colon + 1);
    std::string prefix = out.substr(0, out.size() - target.size());
    run("convert -size 120x80 plasma:fractal -seed 7 " + opts + " " + prefix +
        testing::quoted((work / target).string()));
    originals.push_back(slurp(work / target));
  }
  std::mt19937 random(30);
  int failed = 0;
  for (int i = 0; i < 200; ++i) {
    std::string bytes = originals[i % originals.size()];
    if (i % 2 == 0) {
      bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random));
    } else {
      for (int k = 0; k < 8; ++k)
        bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)] = static_cast<char>(random());
    }
    auto decoded = preview::decode(bytes);
    if (!decoded) {
      ++failed;
      EXPECT_FALSE(decoded.error().message.empty());
    } else {
      EXPECT_EQ(decoded->data.size(), std::size_t(decoded->width) * decoded->height * decoded->bytes_per_pixel());
    }
  }
  EXPECT_GT(failed, 50);
}

TEST_F(Media, AFittedDecodeIsTheFullDecodeFittedByteForByte) {
  // The thumbnail path decodes a JPEG straight into the area average: the same pixels and the same
  // errors as fitting the whole decoded picture, for reductions and enlargements, every colour type the
  // decoder answers, and pictures cut or damaged anywhere.
  const char* makes[] = {"-size 900x600 plasma:fractal -seed 2 -quality 90",
                         "-size 640x1000 plasma:fractal -seed 3 -interlace JPEG",
                         "-size 700x500 plasma:fractal -seed 4 -colorspace Gray",
                         "-size 400x300 plasma:fractal -seed 5 -colorspace CMYK",
                         "-size 330x7 plasma:fractal -seed 6 -sampling-factor 2x2",
                         "-size 3x2 xc:orange",
                         "-size 5x900 gradient:red-blue"};
  std::mt19937 random(12);
  int n = 0;
  for (const char* make : makes) {
    SCOPED_TRACE(make);
    const fs::path jpg = work / ("fitted-" + std::to_string(n++) + ".jpg");
    run(std::string("convert ") + make + " " + testing::quoted(jpg.string()));
    const std::string whole = slurp(jpg);
    for (int round = 0; round < 12; ++round) {
      std::string bytes = whole;
      if (round % 3 == 1) bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random));
      if (round % 3 == 2)
        for (int k = 0; k < 6; ++k)
          bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)] = static_cast<char>(random());
      auto decoded = preview::decode(bytes);
      auto fitted = preview::decode_fitted(bytes, 320, 320);
      ASSERT_EQ(bool(decoded), bool(fitted)) << round;
      if (!decoded) {
        EXPECT_EQ(fitted.error().message, decoded.error().message);
        continue;
      }
      const auto expected = preview::fit(*decoded, 320, 320);
      EXPECT_EQ(fitted->width, expected.width);
      EXPECT_EQ(fitted->height, expected.height);
      EXPECT_EQ(fitted->channels, expected.channels);
      EXPECT_TRUE(fitted->data == expected.data) << round;
    }
  }
}

// A PNG file as outside readers see it: zlib (the chunks' CRCs, the stream's checksum, one filter byte of
// 0 to 4 a row) answers "IHDR IDAT… IEND", the number of IDAT chunks and the filters the rows use; then
// ImageMagick's reading of its pixels as 16-bit RGBA.
struct ReadBack {
  std::string chunks;
  int idats = 0;
  std::set<int> filters;
  std::string rgba16;
};

ReadBack read_back(const fs::path& png) {
  static const char* kCheck = R"(
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
at, types, idat = 8, [], b''
while at < len(d):
    n, = struct.unpack('>I', d[at:at + 4])
    t, body = d[at + 4:at + 8], d[at + 8:at + 8 + n]
    assert struct.unpack('>I', d[at + 8 + n:at + 12 + n])[0] == zlib.crc32(t + body), 'CRC of ' + t.decode()
    types.append(t.decode())
    idat += body if t == b'IDAT' else b''
    at += 12 + n
w, h, depth, colour = struct.unpack('>IIBB', d[16:26])
stride = w * {0: 1, 4: 2, 2: 3, 6: 4}[colour] * depth // 8 + 1
raw = zlib.decompress(idat)
assert len(raw) == h * stride, 'length'
filters = {raw[y * stride] for y in range(h)}
assert filters <= {0, 1, 2, 3, 4}, 'filter'
middle = set(types[1:-1])
print(types[0], 'IDAT' if middle == {'IDAT'} else ' '.join(sorted(middle)), types[-1], types.count('IDAT'), *sorted(filters))
)";
  ReadBack r;
  std::istringstream out(
      capture("python3 -c " + testing::quoted(kCheck) + " " + testing::quoted(png.string()) + " 2>&1"));
  std::string first, middle, last;
  out >> first >> middle >> last >> r.idats;
  r.chunks = first + " " + middle + " " + last;
  for (int f; out >> f;) r.filters.insert(f);
  r.rgba16 = capture("convert " + testing::quoted(png.string()) + " -depth 16 -endian MSB rgba:-");
  return r;
}

// The picture's pixels as 16-bit RGBA, most significant byte first: grey repeated, opaque without alpha.
std::string rgba16(const preview::Picture& p) {
  std::string out;
  const std::size_t pixels = std::size_t(p.width) * p.height;
  for (std::size_t i = 0; i < pixels; ++i) {
    unsigned v[4] = {0, 0, 0, 0};
    for (unsigned c = 0; c < p.channels; ++c) {
      const std::size_t at = i * p.channels + c;
      v[c] = p.depth == 16 ? reinterpret_cast<const std::uint16_t*>(p.data.data())[at] : p.data[at] * 257u;
    }
    const unsigned rgba[4] = {v[0], p.channels >= 3 ? v[1] : v[0], p.channels >= 3 ? v[2] : v[0],
                              p.channels % 2 == 0 ? v[p.channels - 1] : 65535u};
    for (unsigned s : rgba) out += {static_cast<char>(s >> 8), static_cast<char>(s & 0xff)};
  }
  return out;
}

TEST_F(Media, WrittenPngsReadBackExactlyInEveryColourType) {
  // Every colour type at both depths, with rows of noise, dark rows, ramps across, down and both ways so
  // that each filter is chosen somewhere; one pixel; more rows than the compressor takes at once; and
  // more compressed bytes than one IDAT chunk holds.
  struct Case {
    std::uint32_t w, h;
    unsigned channels, depth;
    bool noise;  // noise alone
  };
  const Case cases[] = {{97, 61, 1, 8, false},    {64, 33, 2, 8, false},  {131, 70, 3, 8, false},
                        {50, 51, 4, 8, false},    {33, 20, 1, 16, false}, {40, 9, 2, 16, false},
                        {29, 31, 3, 16, false},   {45, 17, 4, 16, false}, {1, 1, 3, 8, false},
                        {1000, 300, 3, 8, false}, {700, 500, 4, 8, true}};
  std::mt19937 random(63);
  std::set<int> filters;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " of " << c.channels << " at " << c.depth);
    preview::Picture p{c.w, c.h, c.channels, c.depth, {}};
    p.data.resize(std::size_t(c.w) * c.h * p.bytes_per_pixel());
    const unsigned top = c.depth == 16 ? 65535 : 255;
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x)
        for (unsigned ch = 0; ch < c.channels; ++ch, ++at) {
          const unsigned kind = c.noise ? 0 : (y / 3) % 5;
          const unsigned v = kind == 0   ? unsigned(random()) % (top + 1)
                             : kind == 1 ? (x + y) % 3
                             : kind == 2 ? (x * 7 + ch * 40) * (top / 255)
                             : kind == 3 ? (y * 11 + ch * 60) * (top / 255)
                                         : ((x * x + y * y) / 64 + ch * 30) * (top / 255);
          if (c.depth == 16)
            reinterpret_cast<std::uint16_t*>(p.data.data())[at] = static_cast<std::uint16_t>(v % (top + 1));
          else
            p.data[at] = static_cast<std::uint8_t>(v);
        }
    auto png = preview::encode_png(p);
    ASSERT_TRUE(png) << png.error().message;
    const fs::path file = work / ("written-" + std::to_string(n++) + ".png");
    write(file, *png);
    const ReadBack r = read_back(file);
    EXPECT_EQ(r.chunks, "IHDR IDAT IEND");
    if (c.noise) {
      EXPECT_GT(r.idats, 1);  // a megabyte and more of noise is not one chunk
    }
    EXPECT_TRUE(r.rgba16 == rgba16(p));
    filters.insert(r.filters.begin(), r.filters.end());
  }
  EXPECT_EQ(filters, (std::set<int>{0, 1, 2, 3, 4}));
  // Thumbnails through the command: the file holds exactly the fitted picture, in the source's colour
  // type.
  const fs::path s = samples();
  run("convert -size 500x300 plasma:fractal -seed 9 " + testing::quoted((s / "plasma.png").string()));
  for (const char* make :
       {"-colorspace Gray -depth 8 grey.png",
        "-colorspace Gray -alpha set -channel A -fx i/w "
        "+channel -type GrayscaleAlpha -depth 8 greyalpha.png",
        "-depth 8 rgb.png", "-alpha set -channel A -fx j/h +channel -depth 16 rgba16.png", "-quality 90 photo.jpg"}) {
    std::string m = make;
    const fs::path source = folder / m.substr(m.rfind(' ') + 1);
    SCOPED_TRACE(source.filename().string());
    run("convert " + testing::quoted((s / "plasma.png").string()) + " " + m.substr(0, m.rfind(' ')) + " " +
        testing::quoted(source.string()));
    const std::string thumbnail = thumb_file(source);
    ASSERT_FALSE(thumbnail.empty());
    const auto fitted = preview::decode_fitted(slurp(source), 320, 320);
    ASSERT_TRUE(fitted);
    const ReadBack r = read_back(thumbnail);
    EXPECT_EQ(r.chunks, "IHDR IDAT IEND");
    EXPECT_TRUE(r.rgba16 == rgba16(*fitted));
  }
}

TEST_F(Media, ACutJpegKeepsItsSizeAndItsLostRowsAreEvenGrey) {
  // A photo whose end is missing (a download cut short) still decodes at its full size: the rows past
  // the cut are the decoder's plain grey, whatever the memory they are decoded into held before. The
  // memory is filled with another value first, freed so that the decode can be given it again.
  struct Case {
    const char* options;
    double cut;  // where the bytes end, as a share of the first scan's data
  };
  const Case cases[] = {{"-quality 90", 0.4}, {"-interlace JPEG -quality 90", 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const fs::path jpg = work / "cut.jpg";
    run(std::string("convert -size 120x96 plasma:fractal -seed 5 ") + c.options + " " + testing::quoted(jpg.string()));
    std::string bytes = slurp(jpg);
    const auto scan = bytes.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    auto next = bytes.find("\xFF\xDA", scan + 2);
    if (next == std::string::npos) next = bytes.size() - 2;
    bytes.resize(scan + std::size_t(double(next - scan) * c.cut));
    const std::size_t size = 120 * 96 * 3;
    for (int round = 0; round < 4; ++round) {
      {
        std::vector<std::uint8_t> junk(size, 0xA5);
        asm volatile("" : : "g"(junk.data()) : "memory");  // kept, filled, then freed
      }
      auto decoded = preview::decode(bytes);
      ASSERT_TRUE(decoded) << decoded.error().message;
      ASSERT_EQ(decoded->width, 120u);
      ASSERT_EQ(decoded->height, 96u);
      ASSERT_EQ(decoded->data.size(), size);
      // the last band of 16 rows is past every cut here
      const std::vector<std::uint8_t> grey(16 * 120 * 3, 128);
      EXPECT_TRUE(std::equal(grey.begin(), grey.end(), decoded->data.end() - std::ptrdiff_t(grey.size())));
    }
  }
}

TEST_F(Media, VideoKeyframesFromH264InEveryContainer) {
  const fs::path s = samples();
  run("convert -size 320x240 gradient:yellow-navy -fill white -draw 'rectangle 100,60 220,180' " +
      testing::quoted((s / "frame.png").string()));
  struct Case {
    std::string name, options, geometry;
  };
  const std::vector<Case> cases = {
      {"clip.mp4", "-c:v libx264 -preset ultrafast", "320x240"},
      {"clip.mov", "-c:v libx264 -preset ultrafast", "320x240"},
      {"clip.m4v", "-c:v libx264 -preset ultrafast -f mp4", "320x240"},
      {"CLIP.MKV", "-c:v libx264 -preset ultrafast", "320x240"},
      {"small.mkv", "-c:v libx264 -preset ultrafast -vf scale=176:132", "176x132"},
      {"turned.mp4", "-c:v libx264 -preset ultrafast -metadata:s:v rotate=90", "320x240"},
      {"long.mp4", "-c:v libx264 -preset ultrafast -t 130 -g 10", "320x240"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path video = folder / c.name;
    std::string options = c.options;
    // Short clips at 10 frames a second; the long one at one frame a second, read at that rate.
    const bool long_clip = options.find("-t ") != std::string::npos;
    std::string duration = long_clip ? "" : " -t 3 -r 10";
    run(std::string("ffmpeg -nostdin -loglevel error -loop 1 -framerate ") + (long_clip ? "1" : "10") + " -i " +
        testing::quoted((s / "frame.png").string()) + duration + " -pix_fmt yuv420p " + options + " -y " +
        testing::quoted(video.string()));
    std::string ours = thumb_file(video);
    ASSERT_FALSE(ours.empty());
    // Fitted into 640 × 640 from the decoded size.
    auto [w, h] =
        preview::fit_size(std::stoi(c.geometry), std::stoi(c.geometry.substr(c.geometry.find('x') + 1)), 640, 640);
    EXPECT_EQ(size_of(ours), std::to_string(w) + "x" + std::to_string(h));
    fs::path theirs = work / ("ref-" + c.name + ".png");
    run("convert " + testing::quoted((s / "frame.png").string()) + " -thumbnail " + size_of(ours) + "! " +
        testing::quoted(theirs.string()));
    EXPECT_LT(difference(ours, theirs), 0.03);
  }
  // The whole keyframe search runs under one deadline: past it, both containers give up with one
  // sentence, while the usual time finds the keyframe of the same files.
  for (const std::string name : {"clip.mp4", "CLIP.MKV", "long.mp4"}) {
    const std::string video = (folder / name).string();
    auto late = preview::video_thumb::frame(video, std::chrono::steady_clock::now() - std::chrono::seconds(1));
    ASSERT_FALSE(late) << name;
    EXPECT_EQ(late.error().message, "Finding a keyframe took too long") << name;
    EXPECT_TRUE(preview::video_thumb::frame(video)) << name;
  }
  // Other codecs are refused with one sentence.
  for (const std::string name : {"mpeg4.mp4", "mpeg4.mkv"}) {
    run("ffmpeg -nostdin -loglevel error -loop 1 -i " + testing::quoted((s / "frame.png").string()) +
        " -t 1 -c:v mpeg4 -y " + testing::quoted((folder / name).string()));
    EXPECT_EQ(thumb(local_uri(folder / name))["message"], "Only H.264 videos have thumbnails") << name;
  }
  // A sample table that declares samples far bigger than the file is refused before anything is read.
  std::string clip = slurp(folder / "clip.mp4");
  auto stsz = clip.find("stsz");
  ASSERT_NE(stsz, std::string::npos);
  const std::uint32_t count = (std::uint8_t(clip[stsz + 12]) << 24) | (std::uint8_t(clip[stsz + 13]) << 16) |
                              (std::uint8_t(clip[stsz + 14]) << 8) | std::uint8_t(clip[stsz + 15]);
  for (std::uint32_t i = 0; i < count; ++i) clip.replace(stsz + 16 + i * 4, 4, "\x7f\xff\xff\xff");
  write(folder / "huge.mp4", clip);
  EXPECT_EQ(thumb(local_uri(folder / "huge.mp4"))["message"], "Malformed MP4 sample size");
  write(folder / "text.mp4", "not a video at all");
  EXPECT_EQ(thumb(local_uri(folder / "text.mp4"))["message"], "Not an MP4 file");
}

TEST(VideoThumb, SplitsSamplesAndTargetsATenthOfTheRunningTime) {
  std::string out;
  preview::video_thumb::push_sample(out, std::string("\0\0\0\2ab\0\0\0\5c", 11), 4);
  EXPECT_EQ(out, std::string("\0\0\0\1ab\0\0\0\1c", 11));
  out.clear();
  preview::video_thumb::push_sample(out, std::string("\0\2ab\0\0", 6), 2);
  EXPECT_EQ(out, std::string("\0\0\0\1ab\0\0\0\1", 10));
  EXPECT_EQ(preview::video_thumb::target_time(100, 1000), 10000u);
  EXPECT_EQ(preview::video_thumb::target_time(120, 1000), 12000u);
  EXPECT_EQ(preview::video_thumb::target_time(121, 1000), 60000u);
  EXPECT_EQ(preview::video_thumb::target_time(5, 1000), 500u);
}

TEST_F(Media, CoversOfEpubsAndFirstPagesOfPdfs) {
  const fs::path s = samples();
  run("convert -size 200x300 gradient:orange-purple " + testing::quoted((s / "cover.png").string()));
  write(work / "book.md", "# Chapter\n\nSome text.\n");
  run("cd " + testing::quoted(work.string()) + " && pandoc book.md -o " +
      testing::quoted((folder / "book.epub").string()) +
      " --epub-cover-image=" + testing::quoted((s / "cover.png").string()) + " --metadata title=Book");
  std::string ours = thumb_file(folder / "book.epub");
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(size_of(ours), "213x320");
  fs::path theirs = work / "cover-ref.png";
  run("convert " + testing::quoted((s / "cover.png").string()) + " -thumbnail 213x320! " +
      testing::quoted(theirs.string()));
  EXPECT_LT(difference(ours, theirs), 0.02);
  write(work / "empty.md", "No picture here.\n");
  run("cd " + testing::quoted(work.string()) + " && pandoc empty.md -o " +
      testing::quoted((folder / "plain.epub").string()) + " --metadata title=Plain");
  EXPECT_EQ(thumb(local_uri(folder / "plain.epub"))["message"], "This EPUB has no cover picture");

  // PDF: the first page as pdftoppm renders it at 320.
  write(folder / "doc.pdf", bar_pdf());
  std::string page = thumb_file(folder / "doc.pdf");
  ASSERT_FALSE(page.empty());
  run("pdftoppm -png -scale-to 320 -f 1 -l 1 -singlefile " + testing::quoted((folder / "doc.pdf").string()) + " " +
      testing::quoted((work / "pdf-ref").string()));
  EXPECT_EQ(slurp(page), slurp(work / "pdf-ref.png"));
  // The byte preview renders one page at 1,600 and answers bytes.
  auto reply = call("preview_bytes", {{"path", local_uri(folder / "doc.pdf")}, {"page", 1}, {"opId", "p1"}});
  ASSERT_TRUE(reply.ok && reply.value.is_binary()) << reply.value.dump().substr(0, 300);
  write(work / "page.png", std::string(reply.value.get_binary().begin(), reply.value.get_binary().end()));
  EXPECT_EQ(size_of(work / "page.png"), "1200x1600");
  EXPECT_EQ(size_of(page), "240x320");
  for (int bad : {0, 10001})
    EXPECT_EQ(call("preview_bytes", {{"path", local_uri(folder / "doc.pdf")}, {"page", bad}, {"opId", "p2"}})
                  .value["message"],
              "Invalid PDF page");
  EXPECT_EQ(
      call("preview_bytes", {{"path", local_uri(folder / "doc.pdf")}, {"page", 2}, {"opId", "p3"}}).value["message"],
      "Cannot render this PDF page");
}

TEST_F(Media, BytePreviewAnswersUpTo64MiB) {
  fs::path p = folder / "data.bin";
  write(p, "");
  auto empty = call("preview_bytes", {{"path", local_uri(p)}, {"page", nullptr}, {"opId", "b1"}});
  ASSERT_TRUE(empty.ok && empty.value.is_binary());
  EXPECT_TRUE(empty.value.get_binary().empty());
  fs::resize_file(p, 67108865);
  EXPECT_EQ(call("preview_bytes", {{"path", local_uri(p)}, {"opId", "b2"}}).value["message"],
            "Preview is limited to 64 MiB here; open this file in its app");
  fs::resize_file(p, 67108864);
  auto full = call("preview_bytes", {{"path", local_uri(p)}, {"opId", "b3"}});
  ASSERT_TRUE(full.ok && full.value.is_binary());
  EXPECT_EQ(full.value.get_binary().size(), 67108864u);
}

TEST_F(Media, CacheHitsNeedNoPermitAndMissesWaitForOne) {
  run("convert -size 40x30 xc:teal " + testing::quoted((folder / "a.png").string()));
  run("convert -size 40x30 xc:pink " + testing::quoted((folder / "b.png").string()));
  std::string first = thumb_file(folder / "a.png");
  struct stat before {};
  ::stat(first.c_str(), &before);
  EXPECT_EQ((before.st_mode & 0777), 0600u);
  // Both local permits are taken (two pictures being decoded): a cached one is still answered at once…
  auto previews = app->registry().get<preview::Previews>();
  auto one = previews->local_permits.take({});
  auto two = previews->local_permits.take({});
  EXPECT_EQ(thumb_file(folder / "a.png"), first);
  struct stat after {};
  ::stat(first.c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // …while a miss waits for its turn, and its cancellation ends the wait.
  std::promise<commands::Reply> waiting;
  auto answered = waiting.get_future();
  app->call("thumbnail", {{"path", local_uri(folder / "b.png")}, {"opId", "waits"}},
            [&waiting](commands::Reply r) { waiting.set_value(std::move(r)); });
  EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ok("cancel_operation", {{"opId", "waits"}});
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answered.get().value["message"], "cancelled");
  one.reset();
  two.reset();
  // A touched file gets a new cache file; the old one stays.
  fs::last_write_time(folder / "a.png", fs::last_write_time(folder / "a.png") + std::chrono::seconds(5));
  std::string second = thumb_file(folder / "a.png");
  EXPECT_NE(second, first);
  EXPECT_TRUE(fs::exists(first));
}

TEST(ThumbnailCache, KeepsTheNewestThousandFiles) {
  fs::path dir = fs::temp_directory_path() / ("tovrel-prune-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (int i = 0; i < 1001; ++i) {
    fs::path f = dir / (std::to_string(i) + ".png");
    std::ofstream(f) << i;
    fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(2000 - i));
  }
  ASSERT_TRUE(preview::prune(dir).has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1000);
  EXPECT_FALSE(fs::exists(dir / "0.png"));
  EXPECT_TRUE(fs::exists(dir / "1.png"));
  fs::remove_all(dir);
}

TEST(ThumbnailKind, IsToldByTheTextAfterTheLastDot) {
  using preview::ThumbnailKind;
  EXPECT_EQ(preview::thumbnail_kind("local:///a/photo.JPG"), ThumbnailKind::picture);
  EXPECT_EQ(preview::thumbnail_kind("local:///a/Scan.PDF"), ThumbnailKind::pdf);
  EXPECT_EQ(preview::thumbnail_kind("local:///a/movie.MKV"), ThumbnailKind::video);
  EXPECT_EQ(preview::thumbnail_kind("local:///a/book.epub"), ThumbnailKind::epub);
  EXPECT_EQ(preview::thumbnail_kind("local:///my.photos/raw"), ThumbnailKind::picture);
  vfs::FileMeta meta;
  meta.size = 512;
  meta.modified = 1500;
  EXPECT_EQ(
      preview::key_text("zip:///home/ann/a.zip::/img/cat.png", meta,
                        ":900:Some(SystemTime { tv_sec: 1, tv_nsec: 500 })"),
      "v1:zip:///home/ann/a.zip::/img/cat.png:512:Some(1500):None:900:Some(SystemTime { tv_sec: 1, tv_nsec: 500 })");
  meta.modified.reset();
  meta.identity = vfs::Identity{2049, 77};
  EXPECT_EQ(preview::key_text("local:///x", meta, ""), "v1:local:///x:512:None:Some(\"2049:77\")");
}

}  // namespace
}  // namespace tovrel::testing
