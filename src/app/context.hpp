#pragma once
// The application context: the fixed description of the application that the window shell is built
// from. Constant data only.
#include <string_view>

namespace tovrel::app {

inline constexpr std::string_view kProductName = "Tovrel";
inline constexpr std::string_view kVersion = "0.9.6";
inline constexpr std::string_view kIdentifier = "dev.tovrel.app";

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 820;
inline constexpr int kWindowMinWidth = 640;
inline constexpr int kWindowMinHeight = 420;

// Schemes of the window shell: the page's own origin, the command channel and the local asset scheme.
inline constexpr std::string_view kAppScheme = "tovrel";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kOrigin = "tovrel://localhost";
inline constexpr std::string_view kStartPage = "tovrel://localhost/index.html";
// The host of window operations on the command channel (ipc://shell/<operation>).
inline constexpr std::string_view kShellHost = "shell";

// The release server's version endpoint, the one web address the page may connect to.
inline constexpr std::string_view kReleaseEndpoint = "https://releases.tovrel.dev/api/version";

}  // namespace tovrel::app
