#pragma once

// For tests: while one lives, every write that would grow a file fails with
// EFBIG (the process's file size limit is 0), for root as for anyone, and
// reading is unaffected. The process ignores SIGXFSZ from then on, so such a
// write answers its error instead of ending the test.

#include <signal.h>
#include <sys/resource.h>

namespace common::testing {

class FailingWrites {
 public:
  FailingWrites() {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FailingWrites() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FailingWrites(const FailingWrites&) = delete;
  FailingWrites& operator=(const FailingWrites&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace common::testing
