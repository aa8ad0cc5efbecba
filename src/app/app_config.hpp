#pragma once

// The application configuration: the values the desktop shell is built from
// (names, version, the one window, the update key, the icon) and the page's
// embedded files. Built once at start-up, on a thread of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "app/brand_icon.hpp"
#include "common/result.hpp"
#include "platform/assets.hpp"

namespace app {

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title = "Kelvara";
  std::uint32_t width = 380;  // logical pixels
  std::uint32_t height = 480;
  bool resizable = false;
  bool decorations = false;
  bool transparent = true;
  bool always_on_top = true;
  bool shadow = false;
  bool focused = false;  // does not take the focus when it opens
  bool centred = false;
  bool visible = true;
};

struct AppConfig {
  std::string product_name;
  std::string short_name;
  std::string version;
  std::string description;
  std::string bundle_identifier;
  WindowConfig window;
  // The update installer's public key: Base64 of a minisign public-key file.
  std::string updater_public_key;
  IconPixels icon{};
  platform::AssetTable assets;
};

// The minisign public key the update installer checks packages with.
extern const char* const kUpdaterPublicKey;

// Builds the configuration over the embedded page files. Fails when the
// update key is not a minisign public key or the page has no "/index.html".
common::Result<AppConfig, std::string> build_app_config(platform::AssetTable assets);

// Checks a Base64 minisign public-key file: a comment line, then the Base64
// of "Ed", an 8-byte key id and a 32-byte Ed25519 key.
common::Status<std::string> check_minisign_public_key(std::string_view base64_file);

}  // namespace app
