#pragma once

// The problem-report and turn commands: report_submit, report_list,
// report_delete, incident_snapshot, turn_event and turn_feedback.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "command/command.hpp"
#include "common/json.hpp"

namespace reports {

// The record checks the command table runs on the page's arguments.
std::optional<std::string> check_report_input(const common::Json& value);
std::optional<std::string> check_exchange(const common::Json& value);

asio::awaitable<command::Answer> report_submit_body(command::Args args, command::Env& env);
asio::awaitable<command::Answer> report_list_body(command::Args args, command::Env& env);
asio::awaitable<command::Answer> report_delete_body(command::Args args, command::Env& env);
command::Answer incident_snapshot_body(const command::Args& args, command::Env& env);
asio::awaitable<command::Answer> turn_event_body(command::Args args, command::Env& env);
asio::awaitable<command::Answer> turn_feedback_body(command::Args args, command::Env& env);

}  // namespace reports
