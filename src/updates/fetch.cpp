/*
 * Performs one blocking GET with libcurl and returns the final status and body, or an error text
 * that names the thing fetched. The body gathers in a Sink on the stack, which curl reaches
 * through the write callback while curl_easy_perform runs. The results are then judged in order:
 * size cap, redirect refusals, other curl failures, HTTP status.
 */
#include "updates/fetch.hpp"

#include <curl/curl.h>

#include <memory>

namespace updates {

namespace {

// Holds the body so far and its cap. A body of exactly max_bytes passes; with the default cap of
// 0, the first byte is refused.
struct Sink {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink.body.size() + bytes > sink.max_bytes) {
    // Curl reports an aborted write as a general write error, so this flag is what lets
    // fetch_https name the real cause.
    sink.too_large = true;
    return 0;  // ends the transfer
  }
  sink.body.append(data, bytes);
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

common::Result<Fetched, std::string> fetch_https(const std::string& url,
                                                 const FetchOptions& options,
                                                 std::string_view what) {
  const std::string name(what);
  if (url.rfind("https://", 0) != 0)
    return common::err("The address of " + name + " is not HTTPS.");
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return common::err("Could not start a request for " + name + ".");
  CURL* curl = handle.get();
  Sink sink;
  sink.max_bytes = options.max_bytes;
  const std::string version_header = "Kelvara-Version: " + options.version;
  // Curl keeps a pointer to this list instead of copying it, so the list has to outlive the
  // transfer.
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, version_header.c_str()));

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.trusted_bundle) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, options.trusted_bundle->c_str());
  }
  // Keeps curl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // Bounds the whole transfer, connecting included, whereas the 10 seconds above cover the
  // connection phase alone.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(options.limit.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  // Checked before the curl code, because stopping the transfer also makes that code an error.
  if (sink.too_large)
    return common::err("The download of " + name + " is larger than Kelvara accepts.");
  // The first address already passed the prefix test, so a refused protocol is put down to a
  // redirect. A sixth redirect ends here as well.
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_TOO_MANY_REDIRECTS) {
    return common::err("The update server redirected " + name +
                       " to an address that is not allowed.");
  }
  if (code != CURLE_OK) {
    return common::err("Could not download " + name + ": " + curl_easy_strerror(code) + ".");
  }
  Fetched fetched;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  // Redirects have been followed by now, so this is the last answer's status. A 204 passes with
  // its empty body; the installer's check() reads it as no release.
  if (fetched.status < 200 || fetched.status > 299) {
    return common::err("The update server answered " + name + " with HTTP " +
                       std::to_string(fetched.status) + ".");
  }
  fetched.body = std::move(sink.body);
  return fetched;
}

}  // namespace updates
