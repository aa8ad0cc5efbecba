/*
 * Performs one blocking HTTP exchange on a fresh libcurl handle. While curl runs, its callbacks
 * fill a Transfer on perform's stack with the reply's head and body, and watch the client's stop
 * flag. Afterwards perform turns curl's result, the size flag and the status into one outcome and
 * moves the collected data into the exchange. Handles are not shared between calls, so several
 * threads can use one client.
 */
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "proxy/http.hpp"
#include "proxy/reply.hpp"

namespace proxy {

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get:
      return "GET";
    case Method::Post:
      return "POST";
    case Method::Put:
      return "PUT";
    case Method::Delete:
      return "DELETE";
  }
  return "GET";
}

namespace {

// What the callbacks of one transfer write; owned by perform's frame.
struct Transfer {
  const std::atomic<bool>* stopping;
  std::size_t cap;
  bool too_large = false;
  ReplyHead head;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  transfer.head.read_line(line);
  // Any other count would make curl abort the transfer.
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t chunk = size * count;
  // Checked before the chunk is appended: exactly the cap is still accepted.
  if (transfer.body.size() + chunk > transfer.cap) {
    transfer.too_large = true;
    return 0;
  }
  transfer.body.append(data, chunk);
  return chunk;
}

// Curl calls this regularly during a transfer, and a non-zero answer aborts it; this is how stop()
// ends an exchange already under way.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stopping->load() ? 1 : 0;
}

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpClient::HttpClient(HttpSettings settings) : settings_(settings) {
  // Shared by all clients, since curl's global set-up is meant to run once for the process.
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpExchange HttpClient::perform(const HttpRequest& request) const {
  HttpExchange exchange;
  if (stopping_) return exchange;
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return exchange;

  Transfer transfer;
  transfer.stopping = &stopping_;
  transfer.cap = settings_.body_cap;
  std::unique_ptr<curl_slist, ListFree> headers;
  auto add_header = [&headers](const std::string& line) {
    // Released first because append returns the same head once the list exists, and reset would
    // free it.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  for (const auto& line : request.headers) add_header(line);
  // No "Expect: 100-continue" round before a body.
  add_header("Expect:");
  if (request.body) add_header("Content-Type: application/json");

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for time-outs, which is unsuitable when transfers run on several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(settings_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  // Without this curl never calls on_progress.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  const std::string method(method_name(request.method));
  if (request.method != Method::Get) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (request.body) {
    // Curl does not copy the body, so the request must outlive the transfer.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
  }

  const CURLcode code = curl_easy_perform(e);
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &exchange.status);
  // Tested first, because the 0 returned by on_body also makes curl report an error.
  if (transfer.too_large) {
    exchange.outcome = HttpExchange::Outcome::TooLarge;
  } else if (code != CURLE_OK) {
    // An interim 1xx head does not count as a reply: a connection lost after a 100 gives NoReply,
    // one lost after the head of a 200 gives Interrupted.
    exchange.outcome = transfer.head.complete && exchange.status >= 200
                           ? HttpExchange::Outcome::Interrupted
                           : HttpExchange::Outcome::NoReply;
  } else {
    exchange.outcome = HttpExchange::Outcome::Complete;
  }
  exchange.auth_token = std::move(transfer.head.auth_token);
  exchange.body = std::move(transfer.body);
  return exchange;
}

}  // namespace proxy
