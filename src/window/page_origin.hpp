#pragma once

// The page's own origin, kelvara://app/, and what the web view may do with
// addresses: every page script can reach every command, so nothing outside
// this origin is ever loaded or answered.

#include <optional>
#include <string>
#include <string_view>

namespace window {

inline constexpr std::string_view kScheme = "kelvara";
inline constexpr std::string_view kPageOrigin = "kelvara://app";
inline constexpr std::string_view kIndexAddress = "kelvara://app/index.html";

// The content-security policy of every page file: only the page's own files.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'";

// True for an address inside the page's origin ("kelvara://app/…").
bool is_page_address(std::string_view address);

// The asset path an address asks for ("/index.html"), without query or
// fragment; nothing for addresses outside the origin or with ".." segments.
std::optional<std::string> asset_path_of(std::string_view address);

// The document with a <meta> content-security policy as the first element of
// its <head> (or at its very start when it has none), so the policy holds
// whatever the scheme's response headers reach.
std::string with_policy_meta(std::string_view html);

}  // namespace window
