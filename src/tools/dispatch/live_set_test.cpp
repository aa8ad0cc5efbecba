// execute_tool end to end: the real connector on the fake Live set, reached
// through the real socket, request table, receive loop and poller.

#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "tools/testing/live_set.hpp"

namespace tools {
namespace {

using common::Json;
using namespace std::chrono_literals;

class LiveSet : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = std::make_unique<testing::LiveSet>();
    ASSERT_TRUE(live_->linked());
    context_ = live_->context();
    trace_ = live_->trace();
  }

  void TearDown() override { live_.reset(); }

  ToolResult call(ToolContext context, const std::string& name, const char* args) {
    return live_->call(std::move(context), name, args);
  }

  // Waits (at most 20 s) until the bulk reads brought the track's name and
  // its volume.
  bool wait_for_track(std::uint64_t track) {
    for (int i = 0; i < 400; ++i) {
      if (track_count(*context_.mirror) && track_identity(*context_.mirror, track) &&
          context_.mirror->lock().value()->lookup("/live/track/get/volume", track_key(track))) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::unique_ptr<testing::LiveSet> live_;
  ToolContext context_;
  trace::SharedTrace trace_;
};

TEST_F(LiveSet, TrackDetailComesFromTheMirrorFilledByTheBulkReads) {
  ASSERT_TRUE(wait_for_track(1));
  EXPECT_EQ(track_count(*context_.mirror), 600u);

  const ToolResult result = call(context_, "get_track_detail", R"({"track":1})");
  EXPECT_EQ(result.missing_reason, std::nullopt);
  EXPECT_EQ(result.value["index"], 1);
  // « », the tab and the control character do not reach the model.
  EXPECT_EQ(result.value["name"], "«Bass Sub   🎸»");
  EXPECT_TRUE(result.value["fader"].is_number()) << result.value.dump();
  EXPECT_TRUE(result.fresh_as_of.has_value());

  // The call without turn context is in the trace.
  EXPECT_EQ(trace_->lock().value()->size(), 1u);
}

TEST_F(LiveSet, WholeCallFailures) {
  ASSERT_TRUE(wait_for_track(0));
  EXPECT_EQ(call(context_, "get_tracks", "{}").missing_reason, "unknown_tool");
  EXPECT_EQ(call(context_, "get_clip_notes", R"({"track":"0","clip":0})").missing_reason,
            "bad_arguments");
  EXPECT_EQ(call(context_, "get_clip_notes", R"({"track":600,"clip":0})").missing_reason,
            "track_out_of_range");
  EXPECT_EQ(call(context_, "get_mixer", R"({"track":600})").missing_reason, "track_out_of_range");
  EXPECT_EQ(call(context_, "get_track_detail", R"({"track":600})").missing_reason, "not_in_mirror");

  ToolContext unlinked = context_;
  unlinked.link = std::make_shared<common::Guarded<QuerierHandle>>();
  EXPECT_EQ(call(unlinked, "get_clip_notes", R"({"track":0,"clip":0})").missing_reason,
            "not_connected");
  EXPECT_EQ(call(unlinked, "get_mixer", "{}").missing_reason, "not_connected");
}

}  // namespace
}  // namespace tools
