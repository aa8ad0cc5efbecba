#pragma once

// End-to-end reader tests: the real connector on the fixture Live set
// (tests/fake_live/run.py) as a child process, reached through the real
// socket, request table, receive loop and poller, and tool calls through
// execute_tool. Each test names the connector hooks it needs and the
// queries it expects to go unanswered.

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "analysis/cache/analyses.hpp"
#include "common/runtime.hpp"
#include "osc/link/live_link.hpp"
#include "osc/link/track_counts.hpp"
#include "osc/query.hpp"
#include "osc/testing/fake_live_process.hpp"
#include "osc/testing/patient_querier.hpp"
#include "tools/dispatch/connector_addresses.hpp"
#include "tools/dispatch/execute_tool.hpp"
#include "tools/mirror_values.hpp"
#include "trace/trace.hpp"

namespace tools::testing {

using namespace std::chrono_literals;

using osc::testing::kPatientReplyLimit;
using osc::testing::PatientQuerier;

// How long the tools' queries wait for the connector (see PatientQuerier).
struct ReplyWaits {
  // Every query the rule below leaves out is asked again until answered or
  // this long has passed; zero: each is asked once with the tool's own limit,
  // as benches measure the reads.
  std::chrono::nanoseconds reply_limit = kPatientReplyLimit;
  // The queries a test expects to go unanswered (a hook drops or delays
  // their replies, or nothing in the set answers them).
  PatientQuerier::KeepsOwnLimit keeps_own_limit;

  static ReplyWaits tools_own() { return {std::chrono::nanoseconds(0), {}}; }
};

// One connector with the given hooks (JSON), linked and with the mirror
// filled for the first tracks.
class LiveSet {
 public:
  // `samples`: the folder where the set's audio files are made (none: the
  // set names files that do not exist). `tick_ms`: how often the connector
  // is ticked; tests tick it fast, Live ticks it about every 100 ms.
  explicit LiveSet(const std::string& hooks = "", const std::string& samples = "",
                   const std::string& tick_ms = "5", ReplyWaits waits = {}) {
    const std::uint16_t kelvara_port = osc::testing::free_udp_port();
    osc::testing::FakeLiveOptions options;
    options.reply_port = kelvara_port;
    options.port_file = (std::filesystem::temp_directory_path() / "").string() +
                        "readers_fake_live_port_" + std::to_string(getpid()) + "_" +
                        std::to_string(++serial());
    options.hooks = hooks;
    options.samples = samples;
    options.tick_ms = tick_ms;
    live_ = std::make_unique<osc::testing::FakeLiveProcess>(options);
    if (!live_->wait_ready()) return;
    const auto connector_port = live_->connector_port();
    if (!connector_port) return;
    auto socket =
        osc::socket::OscSocket::bind_to(runtime_.link_executor(), kelvara_port, *connector_port);
    if (!socket.ok()) return;
    const osc::arity::Table addresses = connector_addresses();
    context_ = make_tool_context();
    context_.analyses = std::make_shared<analysis::cache::Analyses>(analysis_pool_.get_executor());
    context_.mirror = std::make_shared<common::Guarded<deltas::Coalescer>>(
        std::in_place, context_.clock, addresses);
    auto requests =
        std::make_shared<common::Guarded<osc::requests::RequestTable>>(std::in_place, addresses);
    auto counts = std::make_shared<common::Guarded<osc::TrackCounts>>();
    osc::start_live_link(runtime_.link_executor(), socket.value(), context_.mirror, requests,
                         counts, [](std::string, std::string) {});
    auto link = context_.link->lock();
    socket_ = socket.value();
    std::shared_ptr<osc::query::Querier> engine =
        std::make_shared<osc::query::LiveQuery>(runtime_.link_executor(), socket.value(), requests);
    if (waits.reply_limit > std::chrono::nanoseconds(0)) {
      engine = std::make_shared<PatientQuerier>(std::move(engine), waits.reply_limit,
                                                std::move(waits.keeps_own_limit));
    }
    *link.value() = std::move(engine);
    ready_ = true;
  }

  ~LiveSet() {
    if (context_.analyses) context_.analyses->close();
    runtime_.stop();
    socket_.reset();
    // Tests keep copies of the context, and the link slot is shared by them:
    // emptying it lets the engine and its socket go before the runtime that
    // owns their I/O services.
    if (auto link = context_.link->lock(); link.ok()) link.value()->reset();
    live_.reset();
  }

  // Linked, and the bulk reads brought the track count and the names of
  // tracks [0, tracks) (at most 20 s).
  bool ready(std::uint64_t tracks = 600) {
    if (!ready_) return false;
    for (int i = 0; i < 400; ++i) {
      bool named = track_count(*context_.mirror).has_value();
      for (std::uint64_t t = 0; named && t < tracks; ++t)
        named = track_identity(*context_.mirror, t).has_value();
      if (named) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Linked to the connector (the mirror may still be filling).
  bool linked() const { return ready_; }

  ToolResult call(const std::string& name, const std::string& args) {
    return call(context_, name, args);
  }

  // A call with another context, e.g. one whose link is empty.
  ToolResult call(ToolContext context, const std::string& name, const std::string& args) {
    ExecuteToolState state{std::move(context), trace_, [] { return std::string(); }};
    return asio::co_spawn(runtime_.executor(),
                          execute_tool(std::move(state), name, common::parse(args).value(),
                                       common::Json(nullptr)),
                          asio::use_future)
        .get();
  }

  ToolContext& context() { return context_; }
  trace::SharedTrace& trace() { return trace_; }
  // The connector's process, for benches that measure its CPU time.
  pid_t connector_pid() const { return live_ ? live_->pid() : -1; }
  common::Runtime& runtime() { return runtime_; }
  // The link's socket, for benches that count its datagrams.
  const osc::socket::SocketHandle& socket() const { return socket_; }

 private:
  static int& serial() {
    static int counter = 0;
    return counter;
  }

  // The analyses' file accesses; declared first, so that it is joined after
  // the runtime has stopped.
  asio::thread_pool analysis_pool_{4};
  common::Runtime runtime_{4, 1};
  std::unique_ptr<osc::testing::FakeLiveProcess> live_;
  ToolContext context_ = make_tool_context();
  trace::SharedTrace trace_ = trace::make_shared_trace();
  osc::socket::SocketHandle socket_;
  bool ready_ = false;
};

}  // namespace tools::testing
