/*
 * Checks the address rules and the policy insertion through their public functions, with literal
 * inputs and results. The address cases run both functions on one table, so belonging to the
 * origin and having an asset path are compared side by side.
 */
#include <gtest/gtest.h>

#include "window/page_origin.hpp"

namespace window {
namespace {

TEST(PageOrigin, OnlyThePagesOwnAddressesAreAllowed) {
  struct Case {
    const char* address;
    // The two answers may differ: an address with a ".." segment is inside the origin, yet has no
    // path.
    bool page;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"kelvara://app/index.html", true, "/index.html"},
      {"kelvara://app/", true, "/"},
      {"kelvara://app/assets/index-AbC.js?v=1#x", true, "/assets/index-AbC.js"},
      {"kelvara://app/assets/../index.html", true, std::nullopt},
      {"kelvara://app/./index.html", true, std::nullopt},
      {"kelvara://app//index.html", true, std::nullopt},
      {"kelvara://app", false, std::nullopt},
      {"kelvara://apps/index.html", false, std::nullopt},
      {"kelvara://app.evil/index.html", false, std::nullopt},
      {"https://app/index.html", false, std::nullopt},
      {"about:blank", false, std::nullopt},
      {"file:///etc/passwd", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_page_address(c.address), c.page) << c.address;
    EXPECT_EQ(asset_path_of(c.address), c.path) << c.address;
  }
}

TEST(PolicyMeta, LeadsTheHead) {
  // Spelled out rather than built from kContentSecurityPolicy, so changing the policy fails here
  // until this text follows.
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; object-src "
      "'none'; base-uri 'none'; form-action 'none'\">";
  // The uppercase tag with an attribute shows that matching ignores case and the output keeps the
  // original spelling.
  EXPECT_EQ(with_policy_meta("<!doctype html><html><HEAD lang=x><title>K</title></head></html>"),
            "<!doctype html><html><HEAD lang=x>" + meta + "<title>K</title></head></html>");
  EXPECT_EQ(with_policy_meta("<p>bare</p>"), meta + "<p>bare</p>");
}

}  // namespace
}  // namespace window
