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
      {'/', 'x'},                                  // unterminated address
      {'/', 'x', 0, 0, 'i', 0, 0, 0},              // type tags without comma
      {'/', 'x', 0, 0, ',', 'i', 0, 0},            // int argument missing
      {'x', 0, 0, 0, ',', 0, 0, 0},                // address without the leading "/"
      {0, 0, 0, 0, ',', 0, 0, 0},                  // empty address
      {'/', 'x', 0, 0, ',', 'Q', 0, 0},            // no such type
      {'/', 'x', 0, 0, ',', '[', 0, 0},            // array never closed
      {'/', 'x', 0, 0, ',', 0, 0, 0, 0, 0, 0, 0},  // bytes after the arguments
      {'/', 'x', 0, 'y', ',', 0, 0, 0},            // padding that is not NUL
  };
  for (const auto& bytes : bad) EXPECT_FALSE(decode(bytes.data(), bytes.size()).ok());
}

// A packet from its parts: an address "/x", the type tags, then the bytes of
// the arguments as they travel.
std::vector<std::uint8_t> packet(std::string tags, std::vector<std::uint8_t> body) {
  std::vector<std::uint8_t> bytes = {'/', 'x', 0, 0};
  tags.insert(tags.begin(), ',');
  tags.resize((tags.size() + 4) & ~std::size_t{3}, '\0');
  bytes.insert(bytes.end(), tags.begin(), tags.end());
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

TEST(Codec, OtherOsc10TypesBecomeReadableTexts) {
  struct Case {
    std::string tags;
    std::vector<std::uint8_t> body;
    Args args;
  };
  const Case cases[] = {
      {"t", {0, 0, 0, 1, 0, 0, 0, 0}, {std::string("timetag:1.00000000")}},
      {"c", {0, 0, 0, 'A'}, {std::string("char:A")}},
      {"c", {0, 0, 0, 7}, {std::string("char:0x00000007")}},
      {"r", {255, 0, 16, 128}, {std::string("colour:rgba(255,0,16,128)")}},
      {"m", {0, 0x90, 60, 100}, {std::string("midi:port 0 status 0x90 data 60 100")}},
      {"I", {}, {std::string("infinitum")}},
      {"iIi",
       {0, 0, 0, 1, 0, 0, 0, 2},
       {std::int32_t{1}, std::string("infinitum"), std::int32_t{2}}},
      {"[is[F]]N", {0, 0, 0, 3, 'a', 0, 0, 0}, {std::string("array:[3, \"a\", [false]]"), Nil{}}},
  };
  for (const Case& c : cases) {
    auto bytes = packet(c.tags, c.body);
    auto decoded = decode(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.ok()) << c.tags << ": " << decoded.error();
    EXPECT_EQ(decoded->args, c.args) << c.tags;
  }
}

// The decoder reads the receive buffer in place, where a 64-bit value sits
// at any multiple of four: never through a pointer that needs eight.
TEST(Codec, SixtyFourBitValuesAtFourByteOffsets) {
  const Message message{"/x",
                        {std::int32_t{1}, std::int64_t{-1234567890123}, 2.5, std::int32_t{2}, 0.1}};
  auto encoded = encode(message).value();
  // "/x" 4 bytes and ",ihdid" 8, then the int puts the int64 at offset 16,
  // the double at 24, the next double at 36: a four-byte offset.
  ASSERT_EQ(encoded.size(), 44u);
  alignas(8) std::uint8_t storage[64];
  for (std::size_t shift : {0, 4}) {
    std::memcpy(storage + shift, encoded.data(), encoded.size());
    auto decoded = decode(storage + shift, encoded.size());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->args, message.args) << "buffer shifted by " << shift;
  }
}

TEST(Codec, InvalidUtf8IsReplacedOnDecoding) {
  auto encoded = encode({"/live/track/get/name", {std::int32_t{0}, std::string("a\xff")}});
  auto decoded = decode(encoded->data(), encoded->size());
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->args[1], Value(std::string("a\xEF\xBF\xBD")));
}

// One message decoded into again and again, as the receive loop does: each
// result is exactly its own datagram, whatever the previous one held, and a
// failed datagram leaves nothing behind for the next.
TEST(Codec, DecodingIntoAReusedMessageKeepsNothingOfThePreviousOne) {
  const std::string long_name(40, 'n');
  const Message sequence[] = {
      {"/live/kelvara/get/track_mixer",
       {std::int32_t{3}, std::string("0.0 dB"), std::int32_t{0}, std::string(long_name), 1.5f,
        Blob{{9, 8, 7, 6, 5}}}},
      {"/x", {std::string("short"), std::int32_t{1}}},  // fewer, other types
      {"/live/song/get/tempo", {}},                     // none
      {"/live/track/get/name", {Blob{{1}}, std::string("aÿ"), Nil{}, true}},
      {"/live/kelvara/get/track_mixer", {std::int32_t{4}, std::string(long_name + "!")}},
  };
  Message reused;
  const std::vector<std::uint8_t> broken = {'/', 'x', 0, 0, ',', 's', 's', 0, 'a', 0, 0, 0};
  for (const Message& message : sequence) {
    auto encoded = encode(message).value();
    ASSERT_TRUE(decode_into(encoded.data(), encoded.size(), reused).ok()) << message.address;
    auto fresh = decode(encoded.data(), encoded.size()).value();
    EXPECT_EQ(reused.address, fresh.address);
    EXPECT_EQ(reused.args, fresh.args) << message.address;
    EXPECT_FALSE(decode_into(broken.data(), broken.size(), reused).ok());
  }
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
