/*
 * Checks the start-up configuration: the values built from the page's assets, the form of the
 * updater key, the icon's pixels and the thread the build runs on. A build on that thread yields
 * an outcome, which config_or_exit turns into the configuration or into the end of the process.
 * The failing outcomes are therefore run as death tests.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "app/app_config.hpp"
#include "app/brand_icon.hpp"
#include "app/config_thread.hpp"

namespace app {
namespace {

// Three bytes are enough content for an asset here, because the tests turn on the path: the same
// bytes are refused under another name.
const std::uint8_t kIndex[] = {'<', 'h', '>'};
const platform::Asset kPage[] = {{"/index.html", kIndex}};

TEST(AppConfig, CarriesTheWindowAndApplicationValues) {
  auto config = build_app_config(kPage);
  // Stops the test on failure, since the lines below read through the result.
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->product_name, "Kelvara");
  EXPECT_EQ(config->version, "0.2.13");
  EXPECT_EQ(config->window.label, "main");
  EXPECT_EQ(config->window.title, "Kelvara");
  EXPECT_EQ(config->window.width, 380u);
  EXPECT_EQ(config->window.height, 480u);
  EXPECT_FALSE(config->window.resizable);
  EXPECT_FALSE(config->window.decorations);
  EXPECT_TRUE(config->window.transparent);
  EXPECT_TRUE(config->window.always_on_top);
  EXPECT_FALSE(config->window.focused);
  EXPECT_EQ(config->updater_public_key.size(), 152u);
  EXPECT_EQ(config->assets.size(), 1u);
}

TEST(AppConfig, RefusesAPageWithoutIndex) {
  const platform::Asset other[] = {{"/assets/x.js", kIndex}};
  auto config = build_app_config(other);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), "page assets: no /index.html");
}

TEST(MinisignKey, AcceptsOnlyAnEd25519PublicKeyFile) {
  struct Case {
    const char* base64;
    bool ok;
  };
  // The first row is the constant itself, so replacing it with text that is not a well-formed key
  // file fails here.
  const Case cases[] = {
      {kUpdaterPublicKey, true},
      // "untrusted comment: x\nRWQ=\n": a key line too short.
      {"dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo=", false},
      // "no comment line"
      {"bm8gY29tbWVudCBsaW5l", false},
      {"not base64!", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_minisign_public_key(c.base64).ok(), c.ok) << c.base64;
  }
}

TEST(BrandIcon, IsTheMarkAt32PixelsSquare) {
  const IconPixels icon = brand_icon_rgba();
  ASSERT_EQ(icon.size(), 4096u);
  auto pixel = [&](int x, int y) {
    // Rows follow one another with four bytes to a pixel: for (10, 10) the offset is (10 * 32 +
    // 10) * 4 = 1320.
    const std::uint8_t* p = &icon[(y * 32 + x) * 4];
    // Widened to int so that a failed comparison prints numbers and not characters.
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(4, 4), (std::array<int, 4>{0xfd, 0x24, 0xcd, 255}));    // filled brand square
  EXPECT_EQ(pixel(10, 10), (std::array<int, 4>{0x83, 0xf7, 0x00, 255}));  // the core
  EXPECT_EQ(pixel(31, 0), (std::array<int, 4>{0x12, 0x09, 0x10, 255}));   // background
}

TEST(ConfigThread, BuildsOnAThreadWithAn8MiBStack) {
  std::size_t stack_size = 0;
  // The lambda runs on the new thread, so pthread_self refers to that one. It writes stack_size by
  // reference, and the test reads it after the call has returned.
  auto outcome = build_on_config_thread([&stack_size]() -> common::Result<AppConfig, std::string> {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_size);
    // pthread_getattr_np may allocate memory for the attributes, which this releases.
    pthread_attr_destroy(&attributes);
    return build_app_config(kPage);
  });
  ASSERT_EQ(outcome.kind, ConfigThreadOutcome::Kind::Built);
  // At least, not equal, because the system may give a thread more than was asked for.
  EXPECT_GE(stack_size, kConfigThreadStack);
  EXPECT_EQ(config_or_exit(std::move(outcome)).product_name, "Kelvara");
}

TEST(ConfigThreadDeathTest, AFailedBuildExitsWith101AfterOneLine) {
  // The statement runs in a child process and the pattern is matched against its error output. The
  // anchors at both ends allow one line and nothing else.
  EXPECT_EXIT(config_or_exit(build_on_config_thread(
                  []() -> common::Result<AppConfig, std::string> { return build_app_config({}); })),
              ::testing::ExitedWithCode(101),
              "^kelvara: building the application configuration failed: page assets: no "
              "/index.html\n$");
  EXPECT_EXIT(config_or_exit(build_on_config_thread([]() -> common::Result<AppConfig, std::string> {
                // An exception that escaped a thread would end the process by a signal. Exit code
                // 101 with the message shows it was caught and reported like a returned error.
                throw std::runtime_error("out of icons");
              })),
              ::testing::ExitedWithCode(101), "failed: out of icons\n$");
}

}  // namespace
}  // namespace app
