#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "osc/socket.hpp"

namespace osc::socket {
namespace {

TEST(Codec, RoundTripsEveryArgumentType) {
  Message message{"/live/kelvara/get/sample",
                  {std::int32_t{-7}, 0.1f, std::string("2.0.1"), Nil{}, true, false,
                   std::int64_t{1} << 40, 2.5, Blob{{1, 2, 3}}}};
  auto encoded = encode(message);
  ASSERT_TRUE(encoded.ok());
  auto decoded = decode(encoded->data(), encoded->size());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->address, message.address);
  EXPECT_EQ(decoded->args, message.args);
}

TEST(Codec, MessageWithoutArgumentsHasAnEmptyTypeTagList) {
  auto encoded = encode({"/live/song/get/num_tracks", {}});
  ASSERT_TRUE(encoded.ok());
  // "/live/song/get/num_tracks" is 25 bytes, padded to 28, then ",\0\0\0".
  ASSERT_EQ(encoded->size(), 32u);
  EXPECT_EQ(std::memcmp(encoded->data() + 28, ",\0\0\0", 4), 0);
}

TEST(Codec, RefusesBundlesGarbageAndForeignTypes) {
  // A bundle holding one valid message still yields only the refusal.
  auto inner = encode({"/live/song/get/tempo", {120.0f}});
  std::vector<std::uint8_t> bundle = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::uint32_t size = htonl(static_cast<std::uint32_t>(inner->size()));
  bundle.insert(bundle.end(), reinterpret_cast<std::uint8_t*>(&size),
                reinterpret_cast<std::uint8_t*>(&size) + 4);
  bundle.insert(bundle.end(), inner->begin(), inner->end());
  auto refused = decode(bundle.data(), bundle.size());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "bundles are not used by the Remote Script");

  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {'/', 'x'},                                     // unterminated address
      {'/', 'x', 0, 0, 'i', 0, 0, 0},                 // type tags without comma
      {'/', 'x', 0, 0, ',', 'i', 0, 0},               // int argument missing
      {'/', 'x', 0, 0, ',', 'c', 0, 0, 0, 0, 0, 65},  // char: not one of Kelvara's types
  };
  for (const auto& bytes : bad) EXPECT_FALSE(decode(bytes.data(), bytes.size()).ok());
}

TEST(Codec, InvalidUtf8IsReplacedOnDecoding) {
  auto encoded = encode({"/live/track/get/name", {std::int32_t{0}, std::string("a\xff")}});
  auto decoded = decode(encoded->data(), encoded->size());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->args[1], Value(std::string("a\xEF\xBF\xBD")));
}

TEST(Codec, ReadOnlyGuard) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"/live/kelvara/get/version", true},  {"/live/song/start_listen/tempo", true},
      {"/live/song/set/num_tracks", false}, {"/live/song/get", false},
      {"/live/song/set/get/x", true},  // only the allowed texts are looked for
      {"/live/track/add/clip", false},      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(passes_read_only_guard(c.address), c.allowed) << c.address;
}

}  // namespace
}  // namespace osc::socket
