#pragma once

// Starts the local stand-in of the service (tests/service/stand_in.py) for
// one test and stops it afterwards; scripts its replies and reads what it
// received through its control paths.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "proxy/http.hpp"

extern char** environ;

namespace proxy::testing {

class StandIn {
 public:
  // With a certificate and key, it serves HTTPS.
  explicit StandIn(std::vector<std::string> tls = {}) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(KELVARA_SOURCE_DIR) + "/tests/service/stand_in.py";
    std::vector<std::string> args{"python3", script};
    if (!tls.empty()) {
      args.push_back("--tls");
      args.insert(args.end(), tls.begin(), tls.end());
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start the service stand-in");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[256] = {};
    if (!std::fgets(line, sizeof line, lines)) throw std::runtime_error("stand-in printed nothing");
    std::fclose(lines);
    origin_ = line;
    while (!origin_.empty() && (origin_.back() == '\n' || origin_.back() == '\r')) {
      origin_.pop_back();
    }
  }
  ~StandIn() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& origin() const { return origin_; }

  // The next `method path` request answers `reply` (see stand_in.py).
  void script(std::string_view method, std::string_view path, const common::Json& reply) {
    control(Method::Post, "/_stand_in/script",
            common::Json{{"method", method}, {"path", path}, {"reply", reply}});
  }
  void completions(const common::Json& rounds) {
    control(Method::Post, "/_stand_in/completions", common::Json{{"rounds", rounds}});
  }
  // Signs an account in at the service without a code: {"token","member_id"}.
  common::Json session_for(std::string_view email) {
    return control(Method::Post, "/_stand_in/session", common::Json{{"email", email}});
  }
  common::Json state() { return control(Method::Get, "/_stand_in/state", std::nullopt); }
  common::Json requests() { return state()["requests"]; }

 private:
  // The stand-in runs in another process: a busy machine can keep it
  // waiting for a core, so its control requests get 30 s.
  static constexpr std::chrono::seconds kControlLimit{30};

  common::Json control(Method method, std::string path, std::optional<common::Json> body) {
    HttpRequest request{method, origin_ + path, {}, std::nullopt, kControlLimit};
    if (body) request.body = common::dump_compact(*body);
    auto exchange = http_.perform(request);
    if (exchange.outcome != HttpExchange::Outcome::Complete) {
      throw std::runtime_error("stand-in control request failed");
    }
    return common::Json::parse(exchange.body);
  }

  pid_t pid_ = -1;
  std::string origin_;
  HttpClient http_{HttpSettings{kControlLimit, 64u << 20}};
};

}  // namespace proxy::testing
