// execute_tool end to end: the real connector on the fake Live set, reached
// through the real socket, request table, receive loop and poller.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bulk/track_counts.hpp"
#include "common/runtime.hpp"
#include "osc/link/live_link.hpp"
#include "osc/query.hpp"
#include "tools/dispatch/execute_tool.hpp"
#include "tools/dispatch/test_support.hpp"

namespace tools {
namespace {

using common::Json;
using namespace std::chrono_literals;

std::uint16_t free_udp_port() {
  asio::io_context io;
  asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// The connector runner as a child process; closing its standard input ends it.
class FakeLive {
 public:
  FakeLive(std::uint16_t reply_port, const std::string& port_file) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      close(to_child[1]);
      close(from_child[0]);
      const std::string root = KELVARA_SOURCE_DIR;
      const std::string runner = root + "/tests/fake_live/run.py";
      const std::string set = root + "/tests/fixtures/live_set.json";
      const std::string reply = std::to_string(reply_port);
      execlp("python3", "python3", runner.c_str(), "--set", set.c_str(), "--port", "0",
             "--reply-port", reply.c_str(), "--port-file", port_file.c_str(), "--tick-ms", "5",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = fdopen(from_child[0], "r");
  }

  ~FakeLive() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(50ms);
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (stdout_) fclose(stdout_);
  }

  // Blocks until the runner printed "ready" (or ended).
  bool wait_ready() {
    if (!stdout_) return false;
    char line[256];
    while (fgets(line, sizeof line, stdout_)) {
      if (std::string(line) == "ready\n") return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

class LiveSet : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::uint16_t kelvara_port = free_udp_port();
    const std::string port_file =
        ::testing::TempDir() + "fake_live_port_" + std::to_string(getpid());
    live_ = std::make_unique<FakeLive>(kelvara_port, port_file);
    ASSERT_TRUE(live_->wait_ready());
    int connector_port = 0;
    std::ifstream(port_file) >> connector_port;
    ASSERT_GT(connector_port, 0);

    auto socket = osc::socket::OscSocket::bind_to(runtime_.executor(), kelvara_port,
                                                  static_cast<std::uint16_t>(connector_port));
    ASSERT_TRUE(socket.ok()) << socket.error();
    context_ = make_tool_context();
    auto requests = std::make_shared<common::Guarded<osc::requests::RequestTable>>();
    auto counts = std::make_shared<common::Guarded<bulk::TrackCounts>>();
    osc::start_live_link(runtime_.executor(), socket.value(), context_.mirror, requests, counts,
                         [](std::string, std::string) {});
    testing::connect(context_, std::make_shared<osc::query::LiveQuery>(socket.value(), requests));
  }

  void TearDown() override {
    runtime_.stop();
    live_.reset();
  }

  ToolResult call(ToolContext context, const std::string& name, const char* args) {
    ExecuteToolState state{std::move(context), trace_, [] { return std::string(); }};
    return asio::co_spawn(
               runtime_.executor(),
               execute_tool(std::move(state), name, common::parse(args).value(), Json(nullptr)),
               asio::use_future)
        .get();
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

  common::Runtime runtime_{2, 1};
  std::unique_ptr<FakeLive> live_;
  ToolContext context_;
  trace::SharedTrace trace_ = trace::make_shared_trace();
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

  ToolContext unlinked{context_.mirror, std::make_shared<common::Guarded<QuerierHandle>>()};
  EXPECT_EQ(call(unlinked, "get_clip_notes", R"({"track":0,"clip":0})").missing_reason,
            "not_connected");
  EXPECT_EQ(call(unlinked, "get_mixer", "{}").missing_reason, "not_connected");
}

}  // namespace
}  // namespace tools
