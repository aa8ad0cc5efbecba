/*
 * Assembles the application's configuration from built-in values and the page's assets, then maps
 * it to what the desktop shell needs. `build_app_config` validates the update key and the start
 * page before filling anything in, so a failure yields an error and no partial configuration.
 */
#include "app/app_config.hpp"

#include <array>

#include "app/build_values.hpp"
#include "app/updater_key.hpp"
#include "updates/minisign.hpp"

namespace app {

// Built in from packaging/updater.pub; the private half is kept offline by
// whoever signs releases.
const char* const kUpdaterPublicKey = kUpdaterKeyBase64;

// The parsed key is dropped; only whether it parses matters here.
common::Status<std::string> check_minisign_public_key(std::string_view base64_file) {
  auto key = updates::read_public_key_base64(base64_file);
  if (!key.ok()) return common::err("updater key: " + key.error());
  return common::ok_unit;
}

common::Result<AppConfig, std::string> build_app_config(platform::AssetTable assets) {
  // The key is checked first, so its error is the one reported when the page is missing too.
  if (auto key = check_minisign_public_key(kUpdaterPublicKey); !key.ok()) {
    return common::err(key.error());
  }
  if (!platform::find_asset(assets, "/index.html")) {
    return common::err(std::string("page assets: no /index.html"));
  }
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.short_name = std::string(kShortName);
  config.version = std::string(kVersion);
  config.description = std::string(kDescription);
  config.bundle_identifier = std::string(kBundleIdentifier);
  config.updater_public_key = kUpdaterPublicKey;
  config.icon = brand_icon_rgba();
  config.assets = assets;
  return config;
}

// The bundle identifier and the update key are not passed on to the shell.
window::ShellConfig shell_config(const AppConfig& config, bool automation) {
  window::ShellConfig shell;
  shell.product_name = config.product_name;
  shell.short_name = config.short_name;
  shell.version = config.version;
  shell.description = config.description;
  shell.window = config.window;
  shell.icon_rgba.assign(config.icon.begin(), config.icon.end());
  // The pixels travel as a flat byte run, so the side length must go with them.
  shell.icon_side = static_cast<std::uint32_t>(kIconSide);
  shell.assets = config.assets;
  shell.automation = automation;
  return shell;
}

}  // namespace app
