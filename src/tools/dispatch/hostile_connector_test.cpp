// Every tool against a connector that answers every read with its key and
// then huge counts: no count the connector reports may size the work, so
// each call answers after a bounded number of reads.

#include <gtest/gtest.h>

#include <limits>

#include "tools/dispatch/connector_addresses.hpp"
#include "tools/dispatch/execute.hpp"
#include "tools/testing/context.hpp"

namespace tools {
namespace {

using namespace tools::testing;

// 2,147,483,647: a loop or an allocation that followed such a count would be noticed at once.
constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
const std::string kHash(64, 'a');

// Echoes the key arguments of each read (as many as its address keys on),
// then answers `tail`.
std::shared_ptr<ScriptedQuerier> hostile_connector(osc::Args tail) {
  // The table and the tail are captured by value below, since the querier is used after this
  // function has returned.
  const osc::arity::Table table = connector_addresses();
  return std::make_shared<ScriptedQuerier>(
      [table, tail](const std::string& address, const osc::Args& args) -> QueryResult {
        // Limited to the arguments actually sent, so the copy cannot run past their end: an
        // address keyed on two arguments but asked with one echoes one.
        const std::size_t keys = std::min(table.key_arity(address).key_args(), args.size());
        osc::Args reply(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(keys));
        reply.insert(reply.end(), tail.begin(), tail.end());
        return reply;
      });
}

TEST(HostileConnector, HugeCountsNeverSizeTheWork) {
  // The tails differ in length and in the type of their first value, so the readers meet the huge
  // count in different positions. Five tails with eight tools make 40 calls.
  const std::vector<osc::Args> tails = {
      {kHuge},
      {kHuge, kHash},
      {kHuge, kHuge, kHash},
      {kHuge, kHuge, kHuge, kHuge, kHuge, kHuge, kHuge, kHuge},
      {std::string("Name"), kHuge, kHash, kHuge, kHuge, kHuge, kHuge},
  };
  const std::vector<std::pair<const char*, const char*>> calls = {
      {"get_mixer", "{}"},
      {"get_clips", "{}"},
      {"get_arrangement", "{}"},
      {"get_device_chains", "{}"},
      {"get_clip_notes", R"({"track":0,"clip":0})"},
      {"get_arrangement_notes", R"({"track":0,"index":0})"},
      {"get_device_params", R"({"track":0,"path":[0]})"},
      {"get_rack_contents", R"({"track":0,"path":[0]})"},
  };
  for (std::size_t t = 0; t < tails.size(); ++t) {
    for (const auto& [tool, args] : calls) {
      // Context and connector are new for each call, so the number of recorded reads belongs to
      // one tool and one tail.
      ToolContext context = make_tool_context();
      // The mirror holds a modest, known set of two tracks, which leaves the connector as the only
      // source of huge numbers.
      put_track_count(*context.mirror, 2);
      put_track_name(*context.mirror, 0, "A");
      put_track_name(*context.mirror, 1, "B");
      auto connector = hostile_connector(tails[t]);
      connect(context, connector);
      const ToolResult result = run_to_end(execute(context, tool, common::parse(args).value()));
      // Only the amount of work is checked here; whether the tool answers a value or a reason is
      // left open.
      EXPECT_LT(connector->calls().size(), 2000u) << tool << " with tail " << t;
      // Tail 0 is a lone huge count. get_mixer must report the return count as unread instead of
      // working through that many returns.
      if (std::string(tool) == "get_mixer" && t == 0) {
        EXPECT_NE(result.missing_reason.value_or("").find("return_count_unread"), std::string::npos)
            << result.missing_reason.value_or("");
      }
    }
  }
}

// Replies of the right shape whose totals are as large as an int32 goes: the
// readers page and window through them only as far as their own limits.
std::shared_ptr<ScriptedQuerier> huge_totals() {
  const osc::Args device{std::string("D"), 0, 1, 0, std::string("D")};
  return std::make_shared<ScriptedQuerier>([device](const std::string& address,
                                                    const osc::Args& args) -> QueryResult {
    osc::Args reply(args.begin(), args.end());
    // Cuts the echoed arguments down to the leading ones; with three arguments, keep(2) leaves the
    // first two. The minimum matters because resize would otherwise pad a short reply with extra
    // elements.
    const auto keep = [&](std::size_t n) { reply.resize(std::min(n, reply.size())); };
    // Tested first because it matches a suffix shared by several addresses; those containing
    // "rack" echo two arguments, the others one.
    if (address.ends_with("fingerprint")) {
      keep(address.find("rack") != std::string::npos ? 2 : 1);
      reply.insert(reply.end(), {kHuge, kHash});
    } else if (address == "/live/return/get/num_returns") {
      // Replaces the whole reply, so nothing is echoed before the count.
      reply = {kHuge};
    } else if (address == "/live/kelvara/get/session/clips") {
      // The total claims 2,147,483,647 while 16 empty entries follow, so a reader that pages until
      // it reaches the total would hardly ever stop.
      keep(2);
      reply.push_back(kHuge);
      reply.insert(reply.end(), 16, osc::Nil{});
    } else if (address == "/live/kelvara/get/device_chain") {
      keep(2);
      reply.push_back(kHuge);
      reply.insert(reply.end(), device.begin(), device.end());
    } else if (address == "/live/kelvara/get/device/identity") {
      keep(2);
      reply.insert(reply.end(), {std::string("Device"), kHuge});
    } else if (address == "/live/kelvara/get/rack/chains_range") {
      keep(4);
      reply.insert(reply.end(), {kHuge, 1, std::string("Chain"), -1, 0, 0, osc::Nil{}, kHuge, 0});
    } else if (address.ends_with("/num_notes")) {
      keep(2);
      reply.insert(reply.end(), {kHuge, kHash, 8.0f, false, 0.0f, 0.0f, 0.0f, 8.0f});
    } else {
      // Any other address gets no reply, so a tool that needs it has to finish on its timeout
      // path.
      return timed_out();
    }
    return reply;
  });
}

TEST(HostileConnector, HugeTotalsAreReadOnlyAsFarAsTheReadersGo) {
  const std::vector<std::pair<const char*, const char*>> calls = {
      {"get_mixer", "{}"},
      {"get_clips", R"({"track":0})"},
      {"get_device_chains", R"({"track":0})"},
      {"get_clip_notes", R"({"track":0,"clip":0})"},
      {"get_device_params", R"({"track":0,"path":[0]})"},
      {"get_rack_contents", R"({"track":0,"path":[0]})"},
  };
  for (const auto& [tool, args] : calls) {
    ToolContext context = make_tool_context();
    put_track_count(*context.mirror, 2);
    put_track_name(*context.mirror, 0, "A");
    put_track_name(*context.mirror, 1, "B");
    auto connector = huge_totals();
    connect(context, connector);
    (void)run_to_end(execute(context, tool, common::parse(args).value()));
    // The tool's result is discarded above; the test passes as long as the call ends and stays
    // under this number of reads.
    EXPECT_LT(connector->calls().size(), 2000u) << tool;
  }
}

}  // namespace
}  // namespace tools
