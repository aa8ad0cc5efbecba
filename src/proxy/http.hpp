#pragma once

// One HTTP exchange on libcurl, performed synchronously on the calling
// thread. The service client runs it on a small pool of its own threads (see
// Proxy::request), so a slow reply never holds a runtime worker.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

enum class Method { Get, Post, Put, Delete };
std::string_view method_name(Method method);

struct HttpRequest {
  Method method = Method::Get;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;   // sent as is, JSON text
  std::chrono::milliseconds timeout{15000};
};

struct HttpExchange {
  enum class Outcome {
    Complete,
    NoReply,      // nothing of the reply's head arrived (connect, TLS, time-out)
    Interrupted,  // the head arrived, the body did not finish
    TooLarge,     // the body would pass the cap; reading stopped
  };
  Outcome outcome = Outcome::NoReply;
  long status = 0;
  // The last "set-auth-token" header of the final reply, as sent (optional
  // whitespace around it removed); none when absent.
  std::optional<std::string> auth_token;
  std::string body;
};

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{10000};
  std::size_t body_cap = 2'097'152;
};

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings = {});
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocks until the exchange ends. Never follows redirects, never retries.
  HttpExchange perform(const HttpRequest& request) const;

  // Ends every exchange under way (they answer NoReply or Interrupted) and
  // every later one at once: the process is closing.
  void stop() { stopping_ = true; }
  bool stopped() const { return stopping_; }

 private:
  HttpSettings settings_;
  std::atomic<bool> stopping_{false};
};

}  // namespace proxy
