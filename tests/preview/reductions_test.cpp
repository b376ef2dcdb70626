// Reduced copies of pictures and PDF files through the dispatcher, on files made by ImageMagick and
// Ghostscript, checked with identify, pdfinfo and file.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/fifo_lock.hpp"
#include "files/reductions.hpp"
#include "operations/home.hpp"
#include "preview/pdf_reduce.hpp"
#include "support/env.hpp"
#include "support/headless.hpp"
#include "support/pdf.hpp"

namespace tovrel::testing {
namespace {

namespace fs = std::filesystem;

void shell(const std::string& command) {
  int status = -1;
  std::string out = capture(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

std::string identify(const std::string& format, const fs::path& p) {
  return capture("identify -format " + quoted(format) + " " + quoted(p.string()) + " 2>&1");
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A PDF of `pages` pages, each carrying a 600 × 600 picture of noise on a 200 pt square, which the
// screen preset shrinks to its 72 dpi.
void noisy_pdf(const fs::path& pdf, const fs::path& scratch, int pages = 3) {
  fs::path ps = scratch / "noise.ps";
  write(ps,
        "%!PS\n<< /PageSize [200 200] >> setpagedevice\n"
        "/row 1800 string def\n" +
            std::to_string(pages) +
            " { gsave 200 200 scale 600 600 8 [600 0 0 -600 0 600]\n"
            "  { 0 1 1799 { row exch rand 256 mod put } for row } false 3 colorimage grestore showpage } repeat\n");
  shell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=" + quoted(pdf.string()) + " " +
        quoted(ps.string()));
}

std::string slurp_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The JPEG with an Exif block after its start marker that records `orientation` (big-endian TIFF, one
// entry in the first directory).
std::string with_orientation(const std::string& jpeg, int orientation) {
  std::string tiff("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0", 26);
  tiff[19] = char(orientation);
  std::string block = std::string("Exif\0\0", 6) + tiff;
  std::size_t length = block.size() + 2;
  std::string segment = "\xFF\xE1";
  segment += char(length >> 8);
  segment += char(length & 0xFF);
  return jpeg.substr(0, 2) + segment + block + jpeg.substr(2);
}

class Reductions : public HeadlessTest {
 protected:
  void prepare() override {
    fs::create_directories(home / ".config");
    make_trash();
    config_scope.emplace("XDG_CONFIG_HOME", (home / ".config").string());
  }
  void release() override { config_scope.reset(); }

  // Shows `dir` in the left pane's first tab, so that its files can be chosen.
  void show(const fs::path& dir) { open_left(local_uri(dir)); }
  Json images(std::vector<std::string> names, Json max_side, int quality, bool to_jpeg = false) {
    return {{"paneId", "left"},
            {"tabId", left_tab},
            {"fileNames", names},
            {"maxSide", max_side},
            {"quality", quality},
            {"toJpeg", to_jpeg},
            {"opId", "reduce-" + std::to_string(++ops)}};
  }
  Json pdfs(std::vector<std::string> names, const std::string& quality) {
    return {{"paneId", "left"},
            {"tabId", left_tab},
            {"fileNames", names},
            {"quality", quality},
            {"opId", "pdf-" + std::to_string(++ops)}};
  }
  // The reductions of an answer by name: the size after, or -1 for a copy that was not smaller.
  static std::map<std::string, long long> afters(const Json& report) {
    std::map<std::string, long long> out;
    for (const auto& r : report["reductions"]) out[r["name"]] = r["after"].is_null() ? -1 : r["after"].get<long long>();
    return out;
  }

  int ops = 0;
  std::optional<EnvScope> config_scope;
};

TEST_F(Reductions, SettingsAndSelectionsAreCheckedBeforeAnythingStarts) {
  write(folder / "a.jpg", "x");
  fs::create_directories(folder / "album");
  write(folder / "notes.txt", "x");
  write(folder / "B.PDF", "x");
  show(folder);
  struct Case {
    Json max_side;
    int quality;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {nullptr, 0, "JPEG quality must be between 1 and 100, not 0"},
      {10, 101, "JPEG quality must be between 1 and 100, not 101"},
      {15, 80, "The longest side must be between 16 and 65535 pixels"},
      {65536, 80, "The longest side must be between 16 and 65535 pixels"},
      {16, 80, ""},
      {65535, 1, ""},
      {nullptr, 100, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_side.dump() + " " + std::to_string(c.quality));
    Json args = images({}, c.max_side, c.quality);
    args.erase("opId");
    if (c.message.empty()) {
      EXPECT_EQ(ok("estimate_images", args), Json::array());
    } else {
      EXPECT_EQ(failure("estimate_images", args), c.message);
      EXPECT_EQ(failure("reduce_images", images({"a.jpg"}, c.max_side, c.quality)), c.message);
    }
  }
  Json nine = images(std::vector<std::string>(9, "a.jpg"), nullptr, 80);
  nine.erase("opId");
  EXPECT_EQ(failure("estimate_images", nine), "Estimate at most 8 images at a time");
  nine["quality"] = 0;
  EXPECT_EQ(failure("estimate_images", nine), "JPEG quality must be between 1 and 100, not 0");

  EXPECT_EQ(failure("reduce_images", images({}, nullptr, 80)), "Select images to reduce");
  EXPECT_EQ(failure("reduce_images", images({"a.jpg", "album"}, nullptr, 80)),
            "\u201calbum\u201d is not a JPEG or PNG image");
  EXPECT_EQ(failure("reduce_images", images({"notes.txt"}, nullptr, 80)),
            "\u201cnotes.txt\u201d is not a JPEG or PNG image");
  EXPECT_EQ(failure("reduce_images", images({"gone.jpg"}, nullptr, 80)), "gone.jpg is not in " + local_uri(folder));
  EXPECT_EQ(failure("reduce_pdfs", pdfs({"B.PDF"}, "Screen")), "Unknown PDF quality \u201cScreen\u201d");
  EXPECT_EQ(failure("reduce_pdfs", pdfs({}, "ebook")), "Select PDF files to reduce");
  EXPECT_EQ(failure("reduce_pdfs", pdfs({"B.PDF", "notes.txt"}, "ebook")), "\u201cnotes.txt\u201d is not a PDF file");
  Json empty_id = pdfs({"B.PDF"}, "ebook");
  empty_id["opId"] = "";
  EXPECT_EQ(failure("reduce_pdfs", empty_id), "operation id cannot be empty");
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"a.jpg", "album", "notes.txt", "B.PDF"}));
}

TEST_F(Reductions, PicturesShrinkStandUprightAndKeepTheirName) {
  const std::string q = quoted(folder.string());
  // Big.jpg: 4000 × 3000; Turned.jpg: stored 400 × 300, shown a quarter turn; Scan.png: half-transparent
  // red over noise; Deep.PNG: 16-bit; Opaque.png: RGBA with every pixel opaque; Hole.png: one clear pixel.
  shell("cd " + q + " && convert -size 4000x3000 gradient:red-blue -quality 100 Big.jpg");
  shell("cd " + q + " && convert -size 400x300 -seed 3 plasma: -quality 100 Turned.jpg");
  write(folder / "Turned.jpg", with_orientation(slurp_file(folder / "Turned.jpg"), 6));
  ASSERT_EQ(identify("%[orientation] %wx%h", folder / "Turned.jpg"), "RightTop 400x300");
  shell("cd " + q +
        " && convert -size 400x400 'xc:rgba(255,0,0,0.5)' \\( -size 400x200 -seed 1 plasma: \\) "
        "-geometry +0+200 -composite PNG32:Scan.png");
  shell("cd " + q + " && convert -size 300x300 -seed 2 plasma: -depth 16 Deep.PNG");
  shell("cd " + q + " && convert -size 300x300 -seed 4 plasma: -alpha off -alpha set -quality 10 PNG32:Opaque.png");
  shell("cd " + q + " && convert Opaque.png -fill none -draw 'color 0,0 point' -quality 10 PNG32:Hole.png");
  show(folder);
  Json report = ok("reduce_images", images({"Big.jpg", "Turned.jpg"}, 1000, 80));
  EXPECT_EQ(keys(report), (std::vector<std::string>{"outcome", "reductions"}));
  EXPECT_EQ(keys(report["reductions"][0]), (std::vector<std::string>{"name", "before", "after"}));
  EXPECT_EQ(report["reductions"][0]["before"], fs::file_size(folder / "Big.jpg"));
  EXPECT_EQ(report["reductions"][0]["after"], fs::file_size(folder / "Big (reduced).jpg"));
  EXPECT_EQ(report["outcome"]["names"], (Json{"Big (reduced).jpg", "Turned (reduced).jpg"}));
  EXPECT_EQ(report["outcome"]["errors"], Json::array());
  EXPECT_EQ(report["outcome"]["state"]["undo_label"], "Reduce 2 images");
  EXPECT_EQ(identify("%m %wx%h", folder / "Big (reduced).jpg"), "JPEG 1000x750");
  EXPECT_EQ(identify("%wx%h %[orientation]", folder / "Turned (reduced).jpg"), "300x400 Undefined");

  report = ok("reduce_images", images({"Scan.png", "Deep.PNG", "Opaque.png", "Hole.png"}, nullptr, 90, false));
  EXPECT_EQ(report["outcome"]["state"]["undo_label"], "Reduce 4 images") << report["outcome"].dump();
  EXPECT_EQ(identify("%z %[channels]", folder / "Deep (reduced).PNG"), "8 srgb");
  EXPECT_EQ(identify("%[channels]", folder / "Opaque (reduced).png"), "srgb");
  EXPECT_EQ(identify("%[channels]", folder / "Hole (reduced).png"), "srgba");
  EXPECT_EQ(identify("%[channels]", folder / "Scan (reduced).png"), "srgba");

  // As JPEG the transparent red lies over white: (255, 0, 0, 128) becomes about (255, 127, 127).
  report = ok("reduce_images", images({"Scan.png"}, nullptr, 95, true));
  EXPECT_EQ(report["outcome"]["names"], (Json{"Scan (reduced).jpg"}));
  EXPECT_EQ(report["outcome"]["state"]["undo_label"], "Reduce \u201cScan (reduced).jpg\u201d");
  EXPECT_EQ(capture("file -b " + quoted((folder / "Scan (reduced).jpg").string())).substr(0, 10), "JPEG image");
  std::string pixel =
      capture("convert " + quoted((folder / "Scan (reduced).jpg").string()) +
              " -format '%[fx:int(255*p{10,10}.r)] %[fx:int(255*p{10,10}.g)] %[fx:int(255*p{10,10}.b)]' info:");
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(std::sscanf(pixel.c_str(), "%d %d %d", &r, &g, &b), 3) << pixel;
  EXPECT_GE(r, 250);
  EXPECT_NEAR(g, 127, 4);
  EXPECT_NEAR(b, 127, 4);

  // A second copy takes the next free name; the first stays as it was.
  auto first = fs::file_size(folder / "Big (reduced).jpg");
  show(folder);
  report = ok("reduce_images", images({"Big.jpg"}, 1000, 80));
  EXPECT_EQ(report["outcome"]["names"], (Json{"Big (reduced) (copy).jpg"}));
  EXPECT_EQ(fs::file_size(folder / "Big (reduced).jpg"), first);
  for (const auto& name : names_in(folder)) EXPECT_FALSE(name.starts_with(".tovrel-reduce-")) << name;
}

TEST_F(Reductions, WhatIsNotSmallerOrCannotBeReadIsReportedPerFile) {
  const std::string q = quoted(folder.string());
  shell("cd " + q + " && convert -size 300x200 -seed 5 plasma: -quality 30 small.jpg");
  shell("cd " + q +
        " && convert -size 8x8 xc:red GIF:gif.png && convert -size 600x400 -seed 6 plasma: -quality 100 png.jpg");
  write(folder / "text.png", "just text");
  write(folder / "empty.jpg", "");
  show(folder);
  // Already more compressed than asked: handled, nothing written, no undo step, no failure.
  Json report = ok("reduce_images", images({"small.jpg"}, nullptr, 90));
  EXPECT_EQ(afters(report), (std::map<std::string, long long>{{"small.jpg", -1}}));
  EXPECT_EQ(report["outcome"]["state"]["undo_label"], nullptr);
  EXPECT_EQ(report["outcome"]["names"], Json::array());

  // The signature tells the format, whatever the name says.
  report = ok("reduce_images", images({"gif.png", "png.jpg", "text.png"}, nullptr, 70));
  EXPECT_EQ(afters(report).size(), 1u);
  EXPECT_EQ(report["outcome"]["errors"],
            (Json{"gif.png: only JPEG and PNG images can be reduced", "text.png: it is not a JPEG or PNG image"}));
  EXPECT_EQ(failure("reduce_images", images({"empty.jpg"}, nullptr, 70)), "empty.jpg: it is not a JPEG or PNG image");
  EXPECT_EQ(failure("reduce_images", images({"text.png", "gif.png"}, nullptr, 70)),
            "text.png: it is not a JPEG or PNG image\ngif.png: only JPEG and PNG images can be reduced");

  // A picture followed by padding past 256 MiB (a sparse file) is neither read nor estimated.
  shell("cd " + q + " && convert -size 800x600 -seed 5 plasma: -quality 95 padded.jpg && cp padded.jpg fits.jpg" +
        " && truncate -s 300M padded.jpg");
  show(folder);
  Json estimate = images({"padded.jpg", "fits.jpg"}, nullptr, 60);
  estimate.erase("opId");
  Json estimated = ok("estimate_images", estimate);
  EXPECT_EQ(estimated[0]["after"], nullptr);
  EXPECT_TRUE(estimated[1]["after"].is_number()) << estimated.dump();
  EXPECT_EQ(failure("reduce_images", images({"padded.jpg"}, nullptr, 60)),
            "padded.jpg: the file is larger than 256 MiB");
  EXPECT_FALSE(fs::exists(folder / "padded (reduced).jpg"));

  // A FIFO named like a picture is refused without waiting for a writer.
  shell("cd " + q + " && mkfifo pipe.jpg");
  show(folder);
  Json piped = images({"pipe.jpg"}, nullptr, 60);
  piped.erase("opId");
  EXPECT_EQ(ok("estimate_images", piped)[0]["after"], nullptr);
  EXPECT_NE(failure("reduce_images", images({"pipe.jpg"}, nullptr, 60)), "");
}

TEST_F(Reductions, EstimatesMatchTheCopyTheyForetell) {
  const std::string q = quoted(folder.string());
  shell("cd " + q + " && convert -size 800x600 -seed 7 plasma: -quality 95 photo.JPG");
  shell("cd " + q + " && convert -size 3000x2000 -seed 8 plasma: -quality 95 large.jpg");
  shell("cd " + q + " && convert -size 400x300 -seed 9 plasma: -quality 95 JPEG:scan.png");
  fs::create_directories(folder / "album");
  write(folder / "notes.txt", "x");
  show(folder);
  Json estimate = images({"album", "notes.txt", "photo.JPG", "scan.png"}, nullptr, 60);
  estimate.erase("opId");
  Json answer = ok("estimate_images", estimate);
  ASSERT_EQ(answer.size(), 4u);
  EXPECT_EQ(keys(answer[0]), (std::vector<std::string>{"name", "before", "after"}));
  EXPECT_EQ(answer[0]["after"], nullptr);
  EXPECT_EQ(answer[1]["after"], nullptr);
  EXPECT_EQ(answer[2]["before"], fs::file_size(folder / "photo.JPG"));
  // A picture no larger than the sample: the estimate is the JPEG the reduction writes, byte for byte.
  Json report = ok("reduce_images", images({"photo.JPG", "scan.png"}, nullptr, 60));
  EXPECT_EQ(answer[2]["after"], fs::file_size(folder / "photo (reduced).JPG"));
  // scan.png holds a JPEG: it is estimated and written as one.
  EXPECT_EQ(answer[3]["after"], fs::file_size(folder / "scan (reduced).jpg"));
  // Beyond the sample the size is extrapolated: near the real copy, not equal to it.
  estimate["fileNames"] = Json{"large.jpg"};
  estimate["maxSide"] = 2000;
  double guessed = ok("estimate_images", estimate)[0]["after"].get<double>();
  ok("reduce_images", images({"large.jpg"}, 2000, 60));
  double real = double(fs::file_size(folder / "large (reduced).jpg"));
  EXPECT_GT(guessed, real * 0.5);
  EXPECT_LT(guessed, real * 2.0);
  // Other settings reuse the sample; a file of another size is sampled again.
  estimate["quality"] = 20;
  double coarser = ok("estimate_images", estimate)[0]["after"].get<double>();
  EXPECT_LT(coarser, guessed);
}

// Estimates run side by side; two of one picture share its sample: the second waits for the one the
// first makes instead of reading and decoding the picture again.
TEST_F(Reductions, TwoEstimatesOfOnePictureAtOnceMakeOneSample) {
  shell("cd " + quoted(folder.string()) + " && convert -size 3000x2000 -seed 11 plasma: -quality 95 twice.jpg");
  show(folder);
  Json estimate = images({"twice.jpg", "twice.jpg", "twice.jpg"}, 1200, 60);
  estimate.erase("opId");
  const auto before = files::samples_made();
  Json answer = ok("estimate_images", estimate);
  EXPECT_EQ(files::samples_made() - before, 1u);
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_TRUE(answer[0]["after"].is_number()) << answer.dump();
  EXPECT_EQ(answer[1]["after"], answer[0]["after"]);
  EXPECT_EQ(answer[2]["after"], answer[0]["after"]);
}

TEST(PdfSignature, FindsTheMarkAnywhereEvenAcrossTwoReads) {
  fs::path dir = fs::temp_directory_path() / ("tovrel-sig-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::size_t buffer = 1048576;
  struct Case {
    std::size_t at;  // where "/ByteRange" begins; npos: nowhere
    bool is_signed;
  };
  for (Case c : {Case{0, true}, Case{buffer - 5, true}, Case{buffer - 10, true}, Case{buffer, true},
                 Case{2 * buffer + 3, true}, Case{std::string::npos, false}}) {
    std::string bytes(2 * buffer + 40, 'x');
    if (c.at != std::string::npos)
      bytes.replace(c.at, 10, "/ByteRange");
    else
      bytes.replace(buffer - 5, 10, "/ByteRangX");
    write(dir / "a.pdf", bytes);
    auto found = preview::pdf::is_signed((dir / "a.pdf").string());
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, c.is_signed) << c.at;
  }
  auto missing = preview::pdf::is_signed((dir / "none.pdf").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  fs::remove_all(dir);
}

TEST_F(Reductions, PdfsAreRewrittenByGhostscriptBesideThemselves) {
  // A "%" in the folder's name reaches Ghostscript's output argument doubled, as it expects.
  fs::path odd = folder / "100% sure";
  fs::create_directories(odd);
  noisy_pdf(work / "noise.pdf", work);
  fs::copy_file(work / "noise.pdf", odd / "Report.PDF");
  fs::copy_file(work / "noise.pdf", odd / "big.pdf");
  write(odd / "Report (reduced).pdf", "kept");
  std::string signed_pdf = bar_pdf();
  signed_pdf.insert(signed_pdf.find("/Type /Catalog"), "/Sig << /ByteRange [0 10 20 30] >> ");
  write(odd / "signed.pdf", signed_pdf);
  write(odd / "tiny.pdf", bar_pdf());
  shell(
      "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOwnerPassword=owner -sUserPassword=secret "
      "-sOutputFile=" +
      quoted((work / "locked.pdf").string()) + " " + quoted((odd / "tiny.pdf").string()));
  fs::copy_file(work / "locked.pdf", odd / "locked.pdf");
  write(odd / "broken.pdf", "%PDF-1.4\nnot really\n");
  show(odd);

  Json report = ok("reduce_pdfs", pdfs({"Report.PDF", "signed.pdf", "tiny.pdf", "locked.pdf", "broken.pdf"}, "screen"));
  auto after = afters(report);
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after["tiny.pdf"], -1);
  ASSERT_TRUE(fs::exists(odd / "Report (reduced) (copy).pdf"));
  EXPECT_EQ(after["Report.PDF"], (long long)fs::file_size(odd / "Report (reduced) (copy).pdf"));
  EXPECT_LT(after["Report.PDF"], (long long)fs::file_size(odd / "Report.PDF"));
  EXPECT_EQ(report["outcome"]["names"], (Json{"Report (reduced) (copy).pdf"}));
  EXPECT_EQ(report["outcome"]["state"]["undo_label"], "Reduce \u201cReport (reduced) (copy).pdf\u201d");
  const Json& errors = report["outcome"]["errors"];
  ASSERT_EQ(errors.size(), 3u) << errors.dump();
  EXPECT_EQ(errors[0], "signed.pdf: it is digitally signed, and a rewritten copy would invalidate the signature");
  EXPECT_EQ(errors[1], "locked.pdf: it is password-protected");
  EXPECT_TRUE(std::string(errors[2]).starts_with("broken.pdf: Ghostscript could not rewrite it")) << errors[2];
  EXPECT_EQ(
      capture("pdfinfo " + quoted((odd / "Report (reduced) (copy).pdf").string()) + " | awk '/^Pages:/{print $2}'"),
      "3\n");
  EXPECT_EQ(slurp_file(odd / "Report (reduced).pdf"), "kept");
  for (const auto& name : names_in(odd)) EXPECT_FALSE(name.starts_with(".tovrel-reduce-")) << name;

  // Without Ghostscript every file fails with the install message; one file fails the command.
  fs::path empty = work / "nothing-here";
  fs::create_directories(empty);
  {
    EnvScope no_gs("PATH", empty.string());
    EXPECT_EQ(failure("reduce_pdfs", pdfs({"big.pdf"}, "printer")),
              "big.pdf: Reducing PDF size requires Ghostscript; install it from your package manager or "
              "ghostscript.com");
  }
  EXPECT_EQ(failure("reduce_pdfs", pdfs({"signed.pdf"}, "ebook")),
            "signed.pdf: it is digitally signed, and a rewritten copy would invalidate the signature");
}

// A copy placed before a cancel keeps its undo step, and recording it does not wait for the mutation
// lock: the cancelled reduction answers while another job holds its turn.
TEST_F(Reductions, ACancelAfterACopyWasPlacedAnswersWhileAnotherJobHoldsTheTurn) {
  const std::string q = quoted(folder.string());
  shell("cd " + q + " && convert -size 2000x1500 gradient:red-blue -quality 100 a.jpg && cp a.jpg b.jpg");
  show(folder);
  Json args = images({"a.jpg", "b.jpg"}, 500, 80);
  const std::string id = args["opId"];
  std::optional<core::FifoLock::Guard> turn(backend->operations.lock());
  auto reply = std::make_shared<std::promise<commands::Reply>>();
  auto answered = reply->get_future();
  app->call("reduce_images", args, [reply](commands::Reply r) { reply->set_value(std::move(r)); });
  // The copy of a.jpg waits in line to be put in place.
  ASSERT_TRUE(eventually([&] { return backend->operations.mutation.waiting() == 1; }, std::chrono::seconds(60)));
  // The turn goes to that copy, then back to this other job, which holds it until the end.
  turn.reset();
  turn.emplace(backend->operations.lock());
  ASSERT_TRUE(fs::exists(folder / "a (reduced).jpg"));
  ok("cancel_operation", {{"opId", id}});
  const bool in_time = answered.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  turn.reset();
  ASSERT_TRUE(in_time) << "the cancelled reduction waited for the other job's turn";
  Json report = expect_answer("reduce_images", answered.get());
  EXPECT_EQ(afters(report).count("a.jpg"), 1u) << report.dump();
  EXPECT_EQ(afters(report).count("b.jpg"), 0u) << report.dump();
  EXPECT_EQ(report["outcome"]["names"], (Json{"a (reduced).jpg"}));
  EXPECT_EQ(report["outcome"]["state"]["undo_label"], "Reduce \u201ca (reduced).jpg\u201d");
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"a.jpg", "a (reduced).jpg", "b.jpg"}));
  // The undo step takes the copy back.
  EXPECT_EQ(ok("undo")["errors"], Json::array());
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"a.jpg", "b.jpg"}));
}

TEST_F(Reductions, ACancelKillsGhostscriptAndLeavesNothingBehind) {
  noisy_pdf(folder / "long.pdf", work, 60);
  write(folder / "tiny.pdf", bar_pdf());
  show(folder);
  Json args = pdfs({"long.pdf", "tiny.pdf"}, "printer");
  auto reply = std::make_shared<std::promise<commands::Reply>>();
  auto answered = reply->get_future();
  app->call("reduce_pdfs", args, [reply](commands::Reply r) { reply->set_value(std::move(r)); });
  eventually([&] {
    for (const auto& name : names_in(folder))
      if (name.starts_with(".tovrel-reduce-")) return true;
    return false;
  });
  ok("cancel_operation", {{"opId", args["opId"]}});
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Json report = expect_answer("reduce_pdfs", answered.get());
  // The file under way is dropped without a line about the cancel, and the next one is not looked at.
  EXPECT_EQ(report["reductions"], Json::array());
  EXPECT_EQ(report["outcome"]["errors"], Json::array());
  // The work folder went with Ghostscript's half-written copy.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"long.pdf", "tiny.pdf"}));
}

}  // namespace
}  // namespace tovrel::testing
