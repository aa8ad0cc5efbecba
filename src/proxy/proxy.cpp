#include "proxy/proxy.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace proxy {

std::shared_ptr<Proxy> Proxy::create(std::filesystem::path config_folder) {
  return std::shared_ptr<Proxy>(new Proxy(std::move(config_folder)));
}

asio::awaitable<void> flush_task(std::shared_ptr<Proxy> proxy) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(kFlushInterval);
    co_await timer.async_wait(asio::use_awaitable);
    // Nothing is queued until the service client lands.
    (void)proxy;
  }
}

}  // namespace proxy
