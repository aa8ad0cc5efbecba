#pragma once

// The page's account commands. Each runs on the runtime and finds the service
// client that start-up registered as std::shared_ptr<proxy::Proxy>; sign-out
// and account deletion also empty the local trace (trace::SharedTrace).

#include <asio/awaitable.hpp>

#include "command/answer.hpp"
#include "command/arguments.hpp"
#include "command/env.hpp"

namespace proxy {

asio::awaitable<command::Answer> account_status_body(command::Args args, command::Env& env);
asio::awaitable<command::Answer> account_send_code_body(command::Args args, command::Env& env);
asio::awaitable<command::Answer> account_sign_in_body(command::Args args, command::Env& env);
asio::awaitable<command::Answer> account_sign_out_body(command::Args args, command::Env& env);
asio::awaitable<command::Answer> account_consent_body(command::Args args, command::Env& env);
asio::awaitable<command::Answer> account_accept_terms_body(command::Args args, command::Env& env);
asio::awaitable<command::Answer> account_delete_body(command::Args args, command::Env& env);
asio::awaitable<command::Answer> account_delete_shared_body(command::Args args, command::Env& env);

}  // namespace proxy
