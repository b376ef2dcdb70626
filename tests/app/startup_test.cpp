// What a headless process has loaded once it has started and answered init_state on a configuration
// folder of its own, as a first start: the libraries of HTTP servers, the password store, archives,
// video decoding, digests, pictures, compression, XML, patterns and the embedded page are not among them,
// nor (the runner carrying its own) the shared C++ library and RE2.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/shell.hpp"

namespace {

using tovrel::testing::capture;
using tovrel::testing::quoted;

TEST(StartUp, LibrariesOfServersMediaDigestsAndCompressionWaitForTheirFirstUse) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "startup-XXXXXX").string();
  const std::filesystem::path work = ::mkdtemp(tmpl.data());
  std::filesystem::create_directories(work / "home");
  // The runner's "run" item starts a shell whose parent is the runner: its mappings are read there.
  std::ofstream(work / "script.json")
      << R"([{"command": "init_state"},)"
      << R"( {"run": "grep -c . /proc/$PPID/maps; grep -o -E 'lib(curl|secret-1|archive|openh264|gio-2.0|ldap|crypto|png|jpeg|z\\.|expat|pcre2|brotli|stdc\\+\\+|re2)[^/]*$' /proc/$PPID/maps | sort -u"}])";
  int status = -1;
  const std::string out = capture("env HOME=" + quoted((work / "home").string()) + " " + std::string(TOVREL_BUILD_DIR) +
                                      "/tests/tools/invoke --config " + quoted((work / "config").string()) + " " +
                                      quoted((work / "script.json").string()) + " 2>&1",
                                  &status);
  std::filesystem::remove_all(work);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(R"("command":"init_state","ok":true)"), std::string::npos) << out;
  for (const char* library : {"libcurl", "libsecret-1", "libarchive", "libopenh264", "libgio-2.0", "libldap",
                              "libcrypto", "libpng", "libjpeg", "libz.", "libexpat", "libpcre2", "libbrotli", "libre2"})
    EXPECT_EQ(out.find(library), std::string::npos) << library << " is loaded:\n" << out;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's run-time needs the shared C++ library.)
  EXPECT_EQ(out.find("libstdc++"), std::string::npos) << "libstdc++ is loaded:\n" << out;
#endif
}

}  // namespace
