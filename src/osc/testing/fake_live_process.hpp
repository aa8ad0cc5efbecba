#pragma once

// The connector runner (tests/fake_live/run.py) on the fixture Live set as a
// child process, for integration tests and benches; closing its standard
// input ends it.

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "osc/testing/loopback_udp.hpp"

extern char** environ;

namespace osc::testing {

struct FakeLiveOptions {
  std::uint16_t reply_port = 0;
  // 0: the runner binds a port of its own and writes it to port_file.
  std::uint16_t port = 0;
  std::string port_file;
  // Hooks JSON; empty for none.
  std::string hooks;
  // The runner's tick; empty for its default.
  std::string tick_ms;
  // Where the set's audio files are made; empty: the set names files that
  // do not exist.
  std::string samples;
  // The set description; empty for the fixture set.
  std::string set_file;
};

class FakeLiveProcess {
 public:
  explicit FakeLiveProcess(const FakeLiveOptions& options) : port_file_(options.port_file) {
    const std::string root = KELVARA_SOURCE_DIR;
    const std::string set_file =
        options.set_file.empty() ? root + "/tests/fixtures/live_set.json" : options.set_file;
    std::vector<std::string> args = {"python3",      root + "/tests/fake_live/run.py",
                                     "--set",        set_file,
                                     "--port",       std::to_string(options.port),
                                     "--reply-port", std::to_string(options.reply_port)};
    if (!options.port_file.empty()) args.insert(args.end(), {"--port-file", options.port_file});
    if (!options.tick_ms.empty()) args.insert(args.end(), {"--tick-ms", options.tick_ms});
    if (!options.hooks.empty()) args.insert(args.end(), {"--hooks", options.hooks});
    if (!options.samples.empty()) args.insert(args.end(), {"--samples", options.samples});

    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0) return;
    if (::pipe(out_pipe) != 0) {
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
      return;
    }
    // posix_spawn rather than fork: the test process already runs threads.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_ = in_pipe[1];
    stdout_ = out_pipe[0];
  }

  ~FakeLiveProcess() {
    using namespace std::chrono_literals;
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      bool ended = false;
      for (int i = 0; i < 100 && !ended; ++i) {
        ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(50ms);
      }
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (stdout_ >= 0) ::close(stdout_);
    remove_port_file();
  }

  FakeLiveProcess(const FakeLiveProcess&) = delete;
  FakeLiveProcess& operator=(const FakeLiveProcess&) = delete;

  pid_t pid() const { return pid_; }

  // True once the runner printed "ready".
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (pid_ <= 0) return false;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{stdout_, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char c;
      if (::read(stdout_, &c, 1) != 1) return false;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line == "ready") return true;
      line.clear();
    }
    return false;
  }

  // The port the runner bound, from its port file (once ready).
  std::optional<std::uint16_t> connector_port() const {
    int port = 0;
    std::ifstream(port_file_) >> port;
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }

 private:
  void remove_port_file() {
    if (port_file_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(port_file_, ignored);
  }

  std::string port_file_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

}  // namespace osc::testing
