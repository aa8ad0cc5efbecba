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
#include "window/shell_config.hpp"

namespace app {

struct AppConfig {
  std::string product_name;
  std::string short_name;
  std::string version;
  std::string description;
  std::string bundle_identifier;
  window::WindowConfig window;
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

// What the desktop shell is built from; `automation` lets a WebDriver
// session drive the window.
window::ShellConfig shell_config(const AppConfig& config, bool automation);

// Checks a Base64 minisign public-key file: a comment line, then the Base64
// of "Ed", an 8-byte key id and a 32-byte Ed25519 key.
common::Status<std::string> check_minisign_public_key(std::string_view base64_file);

}  // namespace app
