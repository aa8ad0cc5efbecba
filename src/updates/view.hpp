#pragma once

// What the update commands answer the page.

#include <optional>
#include <string>

#include "common/json.hpp"
#include "updates/updates.hpp"

namespace updates {

enum class Phase { Idle, Available, Ready, Error };

struct UpdateView {
  Channel channel = Channel::Stable;
  Phase phase = Phase::Idle;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> message;

  // All five keys, always, in this order; absent values are null.
  common::OrderedJson to_json() const;
};

// The view of a state: idle, available or ready, from what it holds.
UpdateView view_of(const UpdateState& state);

// A failed step: the message, with the version and notes of the release found
// before, if any.
UpdateView error_view(const UpdateState& state, std::string message);

}  // namespace updates
