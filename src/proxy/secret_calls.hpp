#pragma once

// Runs libsecret's asynchronous calls with a bound on how long each may take.
// libsecret's *_sync calls cannot be bounded: every D-Bus round trip in them
// may wait the 25 s D-Bus default, one lookup makes several, and a prompt
// waits for as long as nobody answers it. Here the calls run on one private
// main context that lives as long as the store, each raced against its
// deadline and against the store being closed.
//
// The context lives on between operations, and each operation first runs
// what came for it meanwhile: the service's proxy made on it hears of the
// Secret Service going away and coming back (see credentials_linux.cpp), and
// a call left behind by an earlier operation ends there on its own.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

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

// The private main context and whether the store was closed.
class SecretCalls {
 public:
  SecretCalls();
  ~SecretCalls();
  SecretCalls(const SecretCalls&) = delete;
  SecretCalls& operator=(const SecretCalls&) = delete;

  // Ends the call running now (on its own thread, within the wind-down
  // moment) and refuses every later one. Any thread; the process is quitting.
  void close();

  GMainContext* context() const { return context_; }

 private:
  friend class SecretContext;
  GMainContext* const context_;
  std::atomic<bool> closed_{false};
  // Held by the one operation running: the context serves one thread at a time.
  std::mutex operation_;
};

// One operation's hold on the private main context: the calling thread's
// default while this lives. It first runs what came for the context since the
// last operation; as it ends, it runs the clean-up that released objects left
// to the context (GDBus hands an object's last clean-up to the context it was
// made on).
class SecretContext {
 public:
  explicit SecretContext(SecretCalls& calls);
  ~SecretContext();
  SecretContext(const SecretContext&) = delete;
  SecretContext& operator=(const SecretContext&) = delete;

  // Starts the call and waits for its result, for at most `limit`. A call
  // that runs out of time or is closed is cancelled and given a moment to
  // wind down; one that does not is left to end on its own in a later
  // operation's turn of the context, its state kept until then.
  SecretOutcome run(std::chrono::milliseconds limit, const SecretStart& start);

 private:
  SecretCalls& calls_;
  std::unique_lock<std::mutex> hold_;
};

}  // namespace proxy
