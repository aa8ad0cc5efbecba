/*
 * Builds the update installer for a channel, or answers with the text of a refusal. The checks run
 * in a fixed order: signing key, transport options, feed address, HTTPS origin, factory; the first
 * to fail ends the call. Once they pass, the settings go to the application's factory, whose own
 * result, error included, is returned unchanged.
 */
#include "updates/configured.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace updates {

namespace {

// An empty text counts as blank too, since all_of holds for an empty range. The unsigned char
// parameter matters: std::isspace is undefined for the negative values a plain char can hold.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

// Checks that the address parses as a URL; the parser's own text on failure.
common::Status<std::string> parse_url(const std::string& address) {
  CURLU* url = curl_url();
  if (!url) return common::err("out of memory");
  // With no flags set, curl guesses no scheme, so an origin written without one is refused here.
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, address.c_str(), 0);
  curl_url_cleanup(url);
  if (code != CURLUE_OK) return common::err(std::string(curl_url_strerror(code)));
  return common::ok_unit;
}

}  // namespace

std::string feed_address(const std::string& service_origin, Channel channel) {
  return service_origin + "/v1/updates/" + std::string(channel_name(channel));
}

common::Result<std::unique_ptr<Installer>, std::string> configured_updater(const UpdaterApp& app,
                                                                           Channel channel) {
  if (!app.section) return common::err("App updates have no signing key configured.");
  const UpdaterSection& section = *app.section;
  if (blank(section.public_key)) {
    return common::err("App updates have no signing key configured in this development build.");
  }
  if (section.insecure_http || section.accept_invalid_certificates ||
      section.accept_invalid_hostnames) {
    return common::err("App updates require secure transport.");
  }
  const std::string feed = feed_address(app.service_origin, channel);
  if (auto parsed = parse_url(feed); !parsed.ok()) {
    return common::err("Invalid update endpoint: " + parsed.error());
  }
  // A local stand-in of the service (plain HTTP) has no feed to offer; say so
  // rather than how the feed's address looks.
  if (app.service_origin.rfind("https://", 0) != 0) {
    return common::err("App updates come only from Kelvara's HTTPS service, not from " +
                       app.service_origin + ".");
  }
  if (!app.make_installer) return common::err("App updates are not available on this system.");
  InstallerSettings settings;
  settings.section = section;
  settings.feed_url = feed;
  settings.request_limit = std::chrono::seconds(120);
  settings.running_version = app.running_version;
  return app.make_installer(settings);
}

}  // namespace updates
