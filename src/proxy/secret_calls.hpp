#pragma once

// Runs libsecret's asynchronous calls with a bound on how long each may take.
// libsecret's *_sync calls cannot be bounded: every D-Bus round trip in them
// may wait the 25 s D-Bus default, one lookup makes several, and a prompt
// waits for as long as nobody answers it. Here the calls of one store
// operation run on a private main context of the calling thread, each raced
// against its deadline and against the store being closed.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace proxy {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Starts one asynchronous call with this cancellable and completion.
using SecretStart = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

struct SecretOutcome {
  enum class Ending {
    Finished,  // `result` holds the call's result, to be finished by the caller
    TimedOut,  // the deadline passed first
    Closed,    // the store was closed before or during the call
  };
  Ending ending;
  GObjectPtr<GAsyncResult> result;
};

class SecretCalls;

// A private main context, the calling thread's default while this lives.
// Every object that its calls made must be released before it ends: GDBus
// hands an object's last clean-up to the context it was made on, and this
// one runs that clean-up as it ends.
class SecretContext {
 public:
  explicit SecretContext(SecretCalls& calls);
  ~SecretContext();
  SecretContext(const SecretContext&) = delete;
  SecretContext& operator=(const SecretContext&) = delete;

  // Starts the call and waits for its result, for at most `limit`. A call
  // that runs out of time or is closed is cancelled and given a moment to
  // wind down; one that does not (a prompt whose service never answers its
  // dismissal) is left behind, never to be resumed: a small leak in exchange
  // for never waiting on it.
  SecretOutcome run(std::chrono::milliseconds limit, const SecretStart& start);

  struct Shared;

 private:
  SecretCalls& calls_;
  const std::shared_ptr<Shared> shared_;
};

// The contexts in use, so that closing the store reaches them.
class SecretCalls {
 public:
  SecretCalls() = default;
  SecretCalls(const SecretCalls&) = delete;
  SecretCalls& operator=(const SecretCalls&) = delete;

  // Ends the calls running now (each on its own thread, within the wind-down
  // moment) and refuses every later one. Any thread; the process is quitting.
  void close();

 private:
  friend class SecretContext;
  std::mutex mutex_;
  // Both guarded by mutex_: set by close(); the contexts alive now.
  bool closed_ = false;
  std::vector<std::shared_ptr<SecretContext::Shared>> contexts_;
};

}  // namespace proxy
