/*
 * Checks that the manifest parser takes an object with one text folder and refuses other shapes,
 * and that the built-in folder name reads the same from several threads.
 */
#include "connector/manifest.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace connector {
namespace {

TEST(Manifest, ReadsTheFolderAndRefusesAnythingElse) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The two accepted rows differ only in white space; the refused ones cover trailing text, wrong
  // types, a missing or repeated name and empty input.
  const Case cases[] = {
      {"{\"folder\":\"Kelvara\"}\n", true},
      {" {\"folder\": \"Kelvara\"} \n\t", true},
      {"{\"folder\":\"Kelvara\"} x", false},
      {"{\"folder\":\"Kelvara\"}{}", false},
      {"[\"Kelvara\"]", false},
      {"\"Kelvara\"", false},
      {"{}", false},
      {"{\"folder\":7}", false},
      {"{\"folder\":null}", false},
      {"{\"folder\":\"A\",\"folder\":\"B\"}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_manifest(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text;
    if (parsed.ok()) {
      EXPECT_EQ(parsed.value().folder, "Kelvara");
    }
  }
}

TEST(Manifest, TheBuiltInFolderIsKelvaraForEveryThread) {
  std::vector<std::future<std::string>> askers;
  // std::launch::async runs the calls on threads of their own instead of lazily inside get().
  for (int i = 0; i < 8; ++i) askers.push_back(std::async(std::launch::async, folder));
  for (auto& asker : askers) EXPECT_EQ(asker.get(), "Kelvara");
}

}  // namespace
}  // namespace connector
