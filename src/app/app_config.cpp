#include "app/app_config.hpp"

#include <array>

#include "app/build_values.hpp"

namespace app {

// The private half is kept offline by whoever signs releases.
const char* const kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0Q1QTA3NkVDQzdDRDQzRQpSV1ErMUh6TWJnZGFQV"
    "Dc4c29yN2w0Y0hQa0svMWVaUHlweit2SDFjcHpzV2xpVlNiREprNEhGMQo=";

common::Result<std::string, std::string> decode_base64(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return common::err("base64 length is not a multiple of 4");
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      if (i + 2 < text.size()) return common::err("base64 padding inside the text");
      ++padding;
      continue;
    }
    if (padding) return common::err("base64 data after padding");
    const auto index = kAlphabet.find(c);
    if (index == std::string_view::npos) return common::err("not a base64 character");
    buffer = (buffer << 6) | static_cast<std::uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

common::Status<std::string> check_minisign_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file.ok()) return common::err("updater key: " + file.error());
  const std::string& text = file.value();
  const auto first_break = text.find('\n');
  if (first_break == std::string::npos || text.rfind("untrusted comment:", 0) != 0) {
    return common::err("updater key: no comment line");
  }
  std::string key_line = text.substr(first_break + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) {
    key_line.pop_back();
  }
  auto key = decode_base64(key_line);
  if (!key.ok()) return common::err("updater key: " + key.error());
  if (key->size() != 42 || key->compare(0, 2, "Ed") != 0) {
    return common::err("updater key: not an Ed25519 minisign key");
  }
  return common::ok_unit;
}

common::Result<AppConfig, std::string> build_app_config(platform::AssetTable assets) {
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

window::ShellConfig shell_config(const AppConfig& config, bool automation) {
  window::ShellConfig shell;
  shell.product_name = config.product_name;
  shell.short_name = config.short_name;
  shell.version = config.version;
  shell.description = config.description;
  shell.window = config.window;
  shell.icon_rgba.assign(config.icon.begin(), config.icon.end());
  shell.icon_side = static_cast<std::uint32_t>(kIconSide);
  shell.assets = config.assets;
  shell.automation = automation;
  return shell;
}

}  // namespace app
