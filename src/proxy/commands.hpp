#pragma once

// The page's account commands. Each runs on the runtime over the service
// client, holding its own reference to it until it answers; sign-out and
// account deletion also empty the local trace.

#include <asio/awaitable.hpp>
#include <memory>

#include "command/answer.hpp"
#include "command/arguments.hpp"
#include "trace/trace.hpp"

namespace proxy {

class Proxy;

asio::awaitable<command::Answer> account_status_body(command::Args args,
                                                     std::shared_ptr<Proxy> proxy);
asio::awaitable<command::Answer> account_send_code_body(command::Args args,
                                                        std::shared_ptr<Proxy> proxy);
asio::awaitable<command::Answer> account_sign_in_body(command::Args args,
                                                      std::shared_ptr<Proxy> proxy);
asio::awaitable<command::Answer> account_sign_out_body(command::Args args,
                                                       std::shared_ptr<Proxy> proxy,
                                                       trace::SharedTrace trace);
asio::awaitable<command::Answer> account_consent_body(command::Args args,
                                                      std::shared_ptr<Proxy> proxy);
asio::awaitable<command::Answer> account_accept_terms_body(command::Args args,
                                                           std::shared_ptr<Proxy> proxy);
asio::awaitable<command::Answer> account_delete_body(command::Args args,
                                                     std::shared_ptr<Proxy> proxy,
                                                     trace::SharedTrace trace);
asio::awaitable<command::Answer> account_delete_shared_body(command::Args args,
                                                            std::shared_ptr<Proxy> proxy);

}  // namespace proxy
