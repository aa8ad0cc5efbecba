// LiveQuery::query against a loopback echo peer, next to a raw UDP ping-pong
// on the same machine in the same run (the floor), one at a time and 512 at
// once. Prints the figures; run by hand:  build/bench/osc/osc_bench

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "bulk/addresses.hpp"
#include "common/runtime.hpp"
#include "osc/link/receive_loop.hpp"
#include "osc/query.hpp"
#include "osc/testing/addresses.hpp"
#include "osc/testing/loopback_udp.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSequential = 20000;
constexpr int kWarmup = 2000;
constexpr int kBatch = 512;
// 40 batches of 512 make 20480 queries, close to the 20000 of the sequential run.
constexpr int kBatches = 40;

int bound_socket() {
  const int fd = osc::testing::bind_loopback_udp();
  // Asks for 8 MiB each way, because a whole batch of 512 datagrams may be queued before the first
  // one is read.
  int big = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  return fd;
}

// Sends every datagram straight back to its sender, as fast as it can.
class EchoPeer {
 public:
  EchoPeer() : fd_(bound_socket()), thread_([this] { run(); }) {}
  ~EchoPeer() {
    // The flag must be set before the join, or run() would never leave its loop, and the
    // descriptor is closed only after the join because the thread still polls it.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return osc::testing::udp_port_of(fd_); }

 private:
  void run() {
    std::vector<char> buffer(65536);
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ again when nothing arrives, so the destructor
      // waits about that long at most on an idle socket.
      if (::poll(&pfd, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) ::sendto(fd_, buffer.data(), n, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  // Members are initialised in this order, whatever the constructor lists: thread_ has to stay
  // last, as run() uses fd_ and stop_ as soon as it starts.
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Figures {
  double mean_us, p50_us, p99_us;
};

// Sorts its own copy and picks by index, so the input must not be empty. With 20000 values p50 is
// index 10000 and p99 index 19800; with 40 batches they are 20 and 39, which makes p99 the slowest
// batch.
Figures summarize(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  double sum = 0;
  for (double m : micros) sum += m;
  return {sum / micros.size(), micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The same datagram LiveQuery sends for the track mixer read of track 3.
std::vector<std::uint8_t> mixer_request(std::int32_t track) {
  return osc::socket::encode({"/live/kelvara/get/track_mixer", {track}}).value();
}

// Keeps one datagram in flight, so each recv takes the echo of the send just before it. The packet
// is encoded once, outside the timed part.
std::vector<double> raw_ping_pong(const EchoPeer& peer, int rounds) {
  int fd = bound_socket();
  auto to = osc::testing::loopback_address(peer.port());
  auto packet = mixer_request(3);
  std::vector<char> buffer(9216);
  std::vector<double> micros;
  micros.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::recv(fd, buffer.data(), buffer.size(), 0);
    micros.push_back(micros_since(start));
  }
  ::close(fd);
  return micros;
}

// Each value returned is the time of a whole batch, not of one datagram. The packets for tracks 0
// to 511 are encoded beforehand so that only socket calls are timed.
std::vector<double> raw_batches(const EchoPeer& peer) {
  int fd = bound_socket();
  auto to = osc::testing::loopback_address(peer.port());
  std::vector<std::vector<std::uint8_t>> packets;
  for (int t = 0; t < kBatch; ++t) packets.push_back(mixer_request(t));
  std::vector<char> buffer(9216);
  std::vector<double> micros;
  for (int b = 0; b < kBatches; ++b) {
    auto start = Clock::now();
    for (auto& p : packets)
      ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Counts replies without matching them to requests, so their order doesn't matter.
    for (int i = 0; i < kBatch; ++i) ::recv(fd, buffer.data(), buffer.size(), 0);
    micros.push_back(micros_since(start));
  }
  ::close(fd);
  return micros;
}

asio::awaitable<std::vector<double>> sequential_queries(osc::query::LiveQuery& engine, int rounds) {
  std::vector<double> micros;
  micros.reserve(rounds);
  const osc::Args key{std::int32_t{3}};
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto reply = co_await engine.query("/live/kelvara/get/track_mixer", key, 2s);
    // Taken before the reply is checked, so a failed query's time stays in the figures too.
    micros.push_back(micros_since(start));
    if (!reply.ok()) std::fprintf(stderr, "bench: a query failed\n");
  }
  co_return micros;
}

// Holds references to the caller's locals, which stay alive because concurrent_batches waits on
// the promise before leaving the iteration that owns them.
asio::awaitable<void> one_query(osc::query::LiveQuery& engine, std::int32_t track,
                                std::atomic<int>& left, std::promise<void>& done,
                                std::atomic<int>& failures) {
  const osc::Args key{track};
  auto reply = co_await engine.query("/live/kelvara/get/track_mixer", key, 2s);
  if (!reply.ok()) ++failures;
  // The decrement is atomic, so exactly one query of the batch sees zero and sets the promise,
  // which may be set only once. Failures are counted before it, so the total is complete when the
  // waiter wakes.
  if (--left == 0) done.set_value();
}

std::vector<double> concurrent_batches(common::Runtime& runtime, osc::query::LiveQuery& engine,
                                       int& failed) {
  std::vector<double> micros;
  std::atomic<int> failures = 0;
  for (int b = 0; b < kBatches; ++b) {
    // Starts at the full batch size before anything is spawned; counting up while spawning could
    // reach zero early, when the first queries finish before the last are started.
    std::atomic<int> left = kBatch;
    std::promise<void> done;
    auto finished = done.get_future();
    auto start = Clock::now();
    for (int t = 0; t < kBatch; ++t)
      asio::co_spawn(runtime.executor(), one_query(engine, t, left, done, failures),
                     asio::detached);
    // Blocks the calling thread, so this has to run outside the runtime's own threads, which are
    // needed to finish the queries.
    finished.wait();
    micros.push_back(micros_since(start));
  }
  failed = failures;
  return micros;
}

// Bridges from plain code to a coroutine: spawns the task on the runtime and blocks the caller
// until its value arrives. Like concurrent_batches, it belongs on a thread outside the runtime.
template <class T>
T block_on(common::Runtime& runtime, asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      runtime.executor(),
      [](asio::awaitable<T> inner, std::promise<T>& out) -> asio::awaitable<void> {
        // The task and promise come in as parameters, not captures: parameters live in the
        // coroutine's frame, whereas captures would die with the temporary lambda while the
        // coroutine is still suspended.
        out.set_value(co_await std::move(inner));
      }(std::move(task), promise),
      asio::detached);
  return future.get();
}

void print(const char* what, const Figures& f) {
  std::printf("%-44s mean %9.1f us   p50 %9.1f us   p99 %9.1f us\n", what, f.mean_us, f.p50_us,
              f.p99_us);
}

}  // namespace

int main() {
  EchoPeer peer;
  common::Runtime runtime(4, 1);
  auto socket = osc::socket::OscSocket::bind_to(runtime.link_executor(), 0, peer.port());
  if (!socket.ok()) {
    std::fprintf(stderr, "bench: bind failed: %s\n", socket.error().c_str());
    return 1;
  }
  const osc::arity::Table addresses =
      osc::arity::Merged<bulk::kAddresses, osc::testing::kReadAddresses>::table();
  // Shared by the receive loop and the engine, as is the socket, so both work on the same table of
  // requests.
  auto requests =
      std::make_shared<common::Guarded<osc::requests::RequestTable>>(std::in_place, addresses);
  auto mirror = std::make_shared<common::Guarded<deltas::Coalescer>>(
      std::in_place, common::system_clock(), addresses);
  auto counts = std::make_shared<common::Guarded<osc::TrackCounts>>();
  common::spawn(runtime.link_executor(),
                osc::receive_loop(socket.value(), mirror, requests, counts), "receive loop");
  osc::query::LiveQuery engine(runtime.link_executor(), socket.value(), requests);

  (void)raw_ping_pong(peer, kWarmup);
  (void)block_on(runtime, sequential_queries(engine, kWarmup));

  // The 2000 warm-up rounds of each kind are thrown away. The four measurements then run one after
  // another, so they don't compete with each other for the echo peer.
  auto raw = summarize(raw_ping_pong(peer, kSequential));
  auto query = summarize(block_on(runtime, sequential_queries(engine, kSequential)));
  auto raw512 = summarize(raw_batches(peer));
  int failed = 0;
  auto query512 = summarize(concurrent_batches(runtime, engine, failed));

  std::printf("one at a time, %d round trips each:\n", kSequential);
  print("  raw UDP ping-pong (floor)", raw);
  print("  LiveQuery::query", query);
  std::printf("  ratio query / floor: mean %.2f, p50 %.2f\n", query.mean_us / raw.mean_us,
              query.p50_us / raw.p50_us);
  std::printf("%d at once, %d batches (time per batch):\n", kBatch, kBatches);
  print("  raw UDP, 512 sent then 512 received", raw512);
  print("  LiveQuery::query x 512 concurrent", query512);
  // The per-query figure divides the mean batch time by 512: a batch of 5120 us gives 10 us,
  // although the queries overlap and each one may take longer.
  std::printf("  ratio query / floor: mean %.2f, p50 %.2f; per query %.1f us; %d failed\n",
              query512.mean_us / raw512.mean_us, query512.p50_us / raw512.p50_us,
              query512.mean_us / kBatch, failed);
  std::printf("  native overhead per batch (query - floor): mean %.2f ms, p50 %.2f ms\n",
              (query512.mean_us - raw512.mean_us) / 1000.0,
              (query512.p50_us - raw512.p50_us) / 1000.0);
  runtime.stop();
  // Only failures in the concurrent batches decide the exit code; those in the sequential run are
  // reported on stderr.
  return failed == 0 ? 0 : 1;
}
