#pragma once

// Values fixed when Kelvara is built.

#include <string_view>

namespace app {

inline constexpr std::string_view kProductName = "Kelvara";
inline constexpr std::string_view kShortName = "kelvara";
inline constexpr std::string_view kVersion = "0.2.13";
inline constexpr std::string_view kDescription = "A copilot for producers working in Ableton Live";
// Names the configuration folder, the web view's storage and the stored session.
inline constexpr std::string_view kBundleIdentifier = "app.kelvara.desktop";

inline constexpr std::string_view kTermsAddress = "https://kelvara.app/terms";
inline constexpr std::string_view kPrivacyAddress = "https://kelvara.app/privacy";
inline constexpr std::string_view kSupportAddress = "mailto:support@kelvara.app";

}  // namespace app
