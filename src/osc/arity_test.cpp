/*
 * Checks that separate declaration lists merge into one sorted table, and what lookups in that
 * table answer for hits and near misses. Two small lists that share one address are merged at
 * compile time and queried at run time. Conflicting or malformed declarations are checked with
 * static_assert, so a regression there stops the build instead of failing a test.
 */
#include "osc/arity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace osc::arity {
namespace {

// Left out of address order on purpose of the checks below: the merge has to sort before a binary
// search can work. The lists sit at namespace scope because Merged takes them by reference as
// template arguments, which needs static storage.
constexpr std::array kSong{
    Declaration{"/live/song/get/tempo", KeyArity::addr_only(), Replies::Mirrored},
    Declaration{"/live/kelvara/get/rack/chains_range", KeyArity::prefix(4), Replies::QueryOnly},
    Declaration{"/live/song/get/track_data", KeyArity::bulk(), Replies::QueryOnly},
};
// Repeats chains_range exactly as kSong declares it, which the merge accepts and folds into one
// entry.
constexpr std::array kRacks{
    Declaration{"/live/kelvara/get/rack/chains", KeyArity::prefix(3), Replies::QueryOnly},
    Declaration{"/live/kelvara/get/rack/chains_range", KeyArity::prefix(4), Replies::QueryOnly},
};

TEST(KeyArity, ExactAddressesOnly) {
  const Table table = Merged<kSong, kRacks>::table();
  struct Case {
    std::string address;
    KeyArity expected;
  };
  // The misses differ from a declared address by one missing letter, a trailing slash, letter case
  // or a leading space, so a prefix or case-blind match would fail here.
  const Case cases[] = {
      {"/live/song/get/tempo", KeyArity::addr_only()},
      {"/live/song/get/temp", KeyArity::unknown()},
      {"/live/song/get/tempo/", KeyArity::unknown()},
      {"/LIVE/song/get/tempo", KeyArity::unknown()},
      {" /live/song/get/tempo", KeyArity::unknown()},
      {"/live/kelvara/get/rack/chains", KeyArity::prefix(3)},
      {"/live/kelvara/get/rack/chains_range", KeyArity::prefix(4)},
      {"/live/song/start_listen/tempo", KeyArity::unknown()},
      {"", KeyArity::unknown()},
      {"/live/song/get/track_data", KeyArity::bulk()},
  };
  for (const Case& c : cases) EXPECT_EQ(table.key_arity(c.address), c.expected) << c.address;
  // A default table has no entries, so the search ends at once and the answer is Unknown.
  EXPECT_EQ(Table().key_arity("/live/song/get/tempo"), KeyArity::unknown());
}

TEST(KeyArity, KeyArgsCountsOnlyPrefixes) {
  EXPECT_EQ(KeyArity::prefix(4).key_args(), 4u);
  EXPECT_EQ(KeyArity::addr_only().key_args(), 0u);
  EXPECT_EQ(KeyArity::bulk().key_args(), 0u);
  EXPECT_EQ(KeyArity::unknown().key_args(), 0u);
}

TEST(AddressTable, QueryOnlyComesFromTheDeclaration) {
  const Table table = Merged<kSong, kRacks>::table();
  EXPECT_FALSE(table.query_only("/live/song/get/tempo"));
  EXPECT_TRUE(table.query_only("/live/song/get/track_data"));
  EXPECT_FALSE(table.query_only("/live/song/get/unknown")) << "undeclared values are mirrored";
}

TEST(Merged, OneEntryPerAddressInOrder) {
  const auto entries = Merged<kSong, kRacks>::table().declarations();
  // Two lists of 3 and 2 declarations share one address, which leaves 4.
  ASSERT_EQ(entries.size(), 4u) << "the address both lists declare appears once";
  // Strictly less, not less or equal: this proves both the order and that no address is left
  // twice.
  for (std::size_t i = 1; i < entries.size(); ++i)
    EXPECT_LT(entries[i - 1].address, entries[i].address);
}

// Calls agree directly, because naming Merged with such lists would trip its own static_assert and
// not compile.
TEST(Merged, DisagreementsAreRefused) {
  constexpr std::array kOtherKey{
      Declaration{"/live/song/get/tempo", KeyArity::prefix(1), Replies::Mirrored}};
  constexpr std::array kOtherReplies{
      Declaration{"/live/song/get/tempo", KeyArity::addr_only(), Replies::QueryOnly}};
  constexpr std::array kNoKey{
      Declaration{"/live/song/get/beat", KeyArity::unknown(), Replies::Mirrored}};
  constexpr std::array kTooLong{
      Declaration{"/live/song/get/beat", KeyArity::prefix(5), Replies::Mirrored}};
  constexpr std::array kNoSlash{
      Declaration{"live/song/get/beat", KeyArity::addr_only(), Replies::Mirrored}};
  static_assert(agree(concat(kSong, kRacks)));
  static_assert(!agree(concat(kSong, kOtherKey)));
  // The conflicting list comes first here: agree sorts before comparing neighbours, so the order
  // of the lists must not matter.
  static_assert(!agree(concat(kOtherReplies, kSong)));
  static_assert(!agree(kNoKey));
  static_assert(!agree(kTooLong));
  static_assert(!agree(kNoSlash));
}

}  // namespace
}  // namespace osc::arity
