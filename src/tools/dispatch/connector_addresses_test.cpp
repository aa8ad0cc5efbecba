/*
 * Turns the merged address table into JSON text and compares it byte for byte with a file in the
 * source tree, which an environment variable can first rewrite from the same text. A second test
 * asks the table directly for the key arity and query-only mark of a few addresses. Each test
 * builds its own table, so they can run in either order.
 */
#include "tools/dispatch/connector_addresses.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/json.hpp"

namespace tools {
namespace {

using osc::arity::KeyArity;
using osc::arity::Replies;

// The connector's tests compare this file with the connector's own table.
constexpr char kWrittenPath[] = KELVARA_SOURCE_DIR "/tests/connector/native_addresses.json";

const char* kind_name(KeyArity::Kind kind) {
  switch (kind) {
    case KeyArity::Kind::AddrOnly:
      return "addr_only";
    case KeyArity::Kind::Prefix:
      return "prefix";
    case KeyArity::Kind::Bulk:
      return "bulk";
    case KeyArity::Kind::Unknown:
      break;
  }
  return "unknown";
}

// Entries follow the table's own order and keys stay as inserted, so a mere reordering of the
// declarations also changes the text and fails the comparison.
std::string written_declarations() {
  common::OrderedJson all = common::OrderedJson::array();
  for (const auto& declaration : connector_addresses().declarations()) {
    common::OrderedJson entry;
    entry["address"] = declaration.address;
    entry["kind"] = kind_name(declaration.arity.kind);
    entry["keys"] = declaration.arity.key_args();
    entry["replies"] = declaration.replies == Replies::Mirrored ? "mirrored" : "query_only";
    all.push_back(std::move(entry));
  }
  return common::dump_indented(all) + "\n";
}

// Set KELVARA_WRITE_ADDRESSES=1 to write the file after changing a folder's
// addresses; the connector's tests then say whether the connector agrees.
TEST(ConnectorAddresses, WrittenFileMatchesTheDeclarations) {
  const std::string now = written_declarations();
  // Only the first character counts: 10 writes the file too, while 0 or an unset variable leaves
  // it alone.
  if (const char* write = std::getenv("KELVARA_WRITE_ADDRESSES"); write && *write == '1') {
    // The temporary stream closes at the end of this statement, so the text is on file before it
    // is opened again below.
    std::ofstream(kWrittenPath, std::ios::binary) << now;
  }
  std::ifstream in(kWrittenPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), now) << kWrittenPath
                             << " is out of date: rerun with KELVARA_WRITE_ADDRESSES=1";
}

TEST(ConnectorAddresses, ReadersAndLinkShareOneTable) {
  const auto table = connector_addresses();
  EXPECT_EQ(table.key_arity("/live/kelvara/get/track_mixer"), KeyArity::prefix(1));
  EXPECT_EQ(table.key_arity("/live/song/get/track_data"), KeyArity::bulk());
  EXPECT_EQ(table.key_arity("/live/kelvara/get/rack/chains_range"), KeyArity::prefix(4));
  EXPECT_TRUE(table.query_only("/live/clip/get/notes_window"));
  EXPECT_FALSE(table.query_only("/live/kelvara/get/version"));
  EXPECT_FALSE(table.query_only("/live/track/get/name")) << "made from track_data replies";
  // Nothing sends these, and the connector does not answer them.
  for (const char* gone : {"/live/song/get/track_names", "/live/kelvara/get/clip/loop_region",
                           "/live/kelvara/get/rack/chains", "/live/clip/get/notes"})
    EXPECT_EQ(table.key_arity(gone), KeyArity::unknown()) << gone;
}

}  // namespace
}  // namespace tools
