#pragma once

// The page's files as the executable carries them: one record per file, keyed
// by the path the web view asks for ("/index.html", "/assets/index-….js").

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

struct Asset {
  std::string_view path;
  std::span<const std::uint8_t> bytes;
};

using AssetTable = std::span<const Asset>;

// The record for `path`, or nullptr. "/" and "" name "/index.html".
const Asset* find_asset(AssetTable table, std::string_view path);

// The Content-Type to serve a file with, by its extension. A module script
// served as anything but JavaScript is refused by the web view, which leaves
// the page blank, so every type the page build emits is listed.
std::string_view mime_type_for(std::string_view path);

}  // namespace platform
