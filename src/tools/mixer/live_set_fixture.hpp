/*
 * Starts a connector as a child process and wires a tool context to it over local UDP. LiveSet
 * picks a reply port, launches FakeLiveProcess, waits for its ready line, reads the connector's
 * own port from a file, then binds the socket and starts the link. Construction does not report
 * failure: it returns early and ready() then gives false. A test therefore checks ready() first,
 * which also waits for the mirror to fill, and only then uses call().
 */
#pragma once

// End-to-end reader tests: the real connector on the fixture Live set
// (tests/fake_live/run.py) as a child process, reached through the real
// socket, request table, receive loop and poller, and tool calls through
// execute_tool. Each test names the connector hooks it needs.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bulk/track_counts.hpp"
#include "common/runtime.hpp"
#include "osc/link/live_link.hpp"
#include "osc/query.hpp"
#include "tools/dispatch/execute_tool.hpp"
#include "tools/mirror_values.hpp"
#include "trace/trace.hpp"

namespace tools::live_set {

using namespace std::chrono_literals;

// Binding to port 0 makes the system choose a free port; the probe socket closes on return so that
// the number can be bound again.
inline std::uint16_t free_udp_port() {
  asio::io_context io;
  asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// The connector runner; closing its standard input ends it.
class FakeLiveProcess {
 public:
  FakeLiveProcess(std::uint16_t reply_port, const std::string& port_file,
                  const std::string& hooks) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      // The child must drop its copy of the write end, or its standard input would not reach end
      // of file when the parent closes its own.
      close(to_child[1]);
      close(from_child[0]);
      const std::string root = KELVARA_SOURCE_DIR;
      const std::string runner = root + "/tests/fake_live/run.py";
      const std::string set = root + "/tests/fixtures/live_set.json";
      const std::string reply = std::to_string(reply_port);
      const std::string hook_spec = hooks.empty() ? "{}" : hooks;
      execlp("python3", "python3", runner.c_str(), "--set", set.c_str(), "--port", "0",
             "--reply-port", reply.c_str(), "--port-file", port_file.c_str(), "--tick-ms", "5",
             "--hooks", hook_spec.c_str(), static_cast<char*>(nullptr));
      // Reached only when exec failed. _exit ends the child without running the exit handlers it
      // inherited from the test process.
      _exit(127);
    }
    close(to_child[0]);
    // With the parent's copy closed, a child that dies early ends the stream, and wait_ready
    // returns false instead of blocking on it.
    close(from_child[1]);
    stdin_ = to_child[1];
    stdout_ = fdopen(from_child[0], "r");
  }

  // Closes the child's input to ask it to end, then polls 100 times at 50 ms, about 5 s, before
  // killing it. If the loop already reaped the child, the next waitpid returns -1 rather than 0
  // and the kill is skipped.
  ~FakeLiveProcess() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(50ms);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
    }
    if (stdout_) fclose(stdout_);
  }

  pid_t pid() const { return pid_; }

  // Blocks until the exact line arrives, skipping other output; false once the stream ends.
  bool wait_ready() {
    if (!stdout_) return false;
    char line[256];
    while (fgets(line, sizeof line, stdout_))
      if (std::string(line) == "ready\n") return true;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

// One connector with the given hooks (JSON), linked and with the mirror
// filled for the first tracks.
class LiveSet {
 public:
  explicit LiveSet(const std::string& hooks = "") {
    const std::uint16_t kelvara_port = free_udp_port();
    // Process id and serial number keep the file name distinct between test processes and between
    // sets in one process.
    const std::string port_file = (std::filesystem::temp_directory_path() / "").string() +
                                  "readers_fake_live_port_" + std::to_string(getpid()) + "_" +
                                  std::to_string(++serial());
    live_ = std::make_unique<FakeLiveProcess>(kelvara_port, port_file, hooks);
    if (!live_->wait_ready()) return;
    int connector_port = 0;
    // Read only after the ready line. A missing or unreadable number leaves a value that is not
    // positive, and the setup stops below.
    std::ifstream(port_file) >> connector_port;
    std::error_code ignored;
    std::filesystem::remove(port_file, ignored);
    if (connector_port <= 0) return;
    auto socket = osc::socket::OscSocket::bind_to(runtime_.executor(), kelvara_port,
                                                  static_cast<std::uint16_t>(connector_port));
    if (!socket.ok()) return;
    context_ = make_tool_context();
    auto requests = std::make_shared<common::Guarded<osc::requests::RequestTable>>();
    auto counts = std::make_shared<common::Guarded<bulk::TrackCounts>>();
    osc::start_live_link(runtime_.executor(), socket.value(), context_.mirror, requests, counts,
                         [](std::string, std::string) {});
    // The querier shares the request table given to the link above, so that replies received there
    // can be matched to its queries.
    auto link = context_.link->lock();
    *link.value() = std::make_shared<osc::query::LiveQuery>(socket.value(), requests);
    ready_ = true;
  }

  ~LiveSet() {
    // The runtime stops before the connector goes away, so link work is not left running against
    // an ended process.
    runtime_.stop();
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

  // Runs the tool on the runtime and blocks the calling thread until it finishes; get() rethrows
  // an exception from the tool. The arguments must be valid JSON text.
  ToolResult call(const std::string& name, const std::string& args) {
    ExecuteToolState state{context_, trace_, [] { return std::string(); }};
    return asio::co_spawn(runtime_.executor(),
                          execute_tool(std::move(state), name, common::parse(args).value(),
                                       common::Json(nullptr)),
                          asio::use_future)
        .get();
  }

  ToolContext& context() { return context_; }
  // The connector's process, for benches that measure its CPU time.
  pid_t connector_pid() const { return live_ ? live_->pid() : -1; }
  common::Runtime& runtime() { return runtime_; }

 private:
  static int& serial() {
    static int counter = 0;
    return counter;
  }

  // Declared first and so destroyed last, after the context whose querier holds a socket made on
  // its executor.
  common::Runtime runtime_{4, 1};
  std::unique_ptr<FakeLiveProcess> live_;
  ToolContext context_ = make_tool_context();
  trace::SharedTrace trace_ = trace::make_shared_trace();
  bool ready_ = false;
};

}  // namespace tools::live_set
