#pragma once

// The typed services: everything a command body may use, built once by
// start-up (run() and app/setup.cpp). The command table hands each body the
// members it names, so a body that asks for something start-up does not build
// does not compile.
//
// Written on the main thread before the command handler exists; read by the
// bodies from any thread afterwards, never replaced (tests replace members
// between commands). Each member is an area's own handle, shared with the
// tasks that fill it.
//
// The close order at quit (app/quit.cpp), while the runtime still runs, so
// that every task ends and nothing of Kelvara's outlives the runtime:
//  1. when the quit begins: the file work drops the loads that wait, the
//     start-up sweep of left-over temporaries stops before its next file,
//     and the audio analyses are closed: every request waiting for an
//     analysis slot or for another request's analysis is answered ("Kelvara
//     is quitting") and the running analyses stop at their next block of
//     audio, so the get_sample calls end and the machine is free for the
//     rest of the quit (a run that ends without a quit beginning closes them
//     with step 4);
//  2. the secret store answers at once from then on: every operation waiting
//     on it is answered now, and its thread, which a prompt that never ends
//     may hold for good, is let go (it touches nothing of the runtime);
//  3. the admitted saves are written (bounded);
//  4. the save, tool-call and model-round queues, the service client's locks
//     and the audio analyses are closed: every call waiting for a place or a
//     lock is answered;
//  5. the Live link's query engine is closed: every query waiting ends, so
//     the running tool calls and their per-track reads end;
//  6. the service client's exchanges end and its threads are joined, so the
//     running model rounds and account calls end;
//  7. the calls that held places have ended (bounded);
//  8. the runtime stops, once: its threads are joined and the background
//     tasks (the link's receive loop, poller and deltas forwarder, the
//     delivery task, their supervisors) end with the timers and sockets they
//     wait on. Then the services go, then the runtime: no service is
//     process-wide, so none outlives it.

#include <functional>
#include <memory>
#include <stop_token>

#include "common/clock.hpp"
#include "deltas/coalescer.hpp"
#include "model/complete.hpp"
#include "osc/connection_status.hpp"
#include "platform/opener.hpp"
#include "platform/shell.hpp"
#include "proxy/proxy.hpp"
#include "settings/settings.hpp"
#include "threads/commands.hpp"
#include "tools/dispatch/execute_tool.hpp"
#include "tools/tool_context.hpp"
#include "trace/trace.hpp"
#include "updates/commands.hpp"
#include "updates/updates.hpp"

namespace app {

struct Services {
  // Both live in run() for the whole run.
  std::reference_wrapper<platform::Shell> shell;
  std::reference_wrapper<platform::Opener> opener;
  std::shared_ptr<const common::Clock> clock;
  std::shared_ptr<updates::Updates> updates;
  updates::UpdateServices update_services;
  // The Live set's mirror; the tool context reads the same one.
  deltas::MirrorHandle mirror;
  osc::StatusHandle connection_status;
  tools::ToolContext tools;
  std::shared_ptr<tools::ToolCallQueue> tool_calls;
  trace::SharedTrace trace;
  // The service client, and the bound on the model rounds that wait for it.
  std::shared_ptr<proxy::Proxy> proxy;
  std::shared_ptr<model::CompletionQueue> completions;
  threads::ConfigFolder config_folder;
  threads::FileWork file_work;
  settings::ModelHandle model;
  tools::RedactionSource redaction;
  // Stops the start-up sweep of left-over temporaries (app/leftovers.hpp).
  std::stop_source sweep_stop;
};

}  // namespace app
