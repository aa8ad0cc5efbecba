#include "platform/opener_linux.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

ProgramOpener::ProgramOpener(std::string program) : program_(std::move(program)) {}

namespace {

// The program starts as from a shell: no signal blocked and each one's
// default action, whatever the calling thread blocks (Kelvara blocks its
// quit signals on every thread, platform/quit_signals_linux.hpp). A browser
// that inherited the block would outlive every Ctrl+C and hang-up.
class DefaultSignals {
 public:
  DefaultSignals() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t every;
    sigfillset(&every);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &every);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&attributes_); }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace

void ProgramOpener::open(std::string address,
                         std::function<void(common::Status<std::string>)> done) {
  std::vector<char*> argv{program_.data(), address.data(), nullptr};
  pid_t child = 0;
  const DefaultSignals signals;
  const int spawned =
      posix_spawnp(&child, program_.c_str(), nullptr, signals.get(), argv.data(), environ);
  if (spawned != 0) {
    done(common::err(program_ + " could not be started: " + std::strerror(spawned)));
    return;
  }
  // Browsers can take long to hand over; the caller's thread must not wait.
  std::thread([child, program = program_, done = std::move(done)] {
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
      done(common::err(program + " could not be waited for: " + std::strerror(errno)));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      done(common::ok_unit);
    } else if (WIFEXITED(status)) {
      done(common::err(program + " exited with status " + std::to_string(WEXITSTATUS(status))));
    } else {
      done(common::err(program + " ended by signal " + std::to_string(WTERMSIG(status))));
    }
  }).detach();
}

}  // namespace platform
