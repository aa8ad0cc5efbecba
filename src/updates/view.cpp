/*
 * Builds what the page is told about updates from the update state. The phase is derived from what
 * the state holds, or is set to error when a step failed; both builders copy the channel and any
 * release found, and only the error one fills the message. The JSON step then writes absent fields
 * as null.
 */
#include "updates/view.hpp"

namespace updates {

namespace {

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::Idle:
      return "idle";
    case Phase::Available:
      return "available";
    case Phase::Ready:
      return "ready";
    case Phase::Error:
      return "error";
  }
  return "error";
}

common::OrderedJson text_or_null(const std::optional<std::string>& text) {
  return text ? common::OrderedJson(*text) : common::OrderedJson(nullptr);
}

void take_release(UpdateView& view, const UpdateState& state) {
  if (!state.found) return;
  view.version = state.found->version;
  view.notes = state.found->notes;
}

}  // namespace

common::OrderedJson UpdateView::to_json() const {
  common::OrderedJson out = common::OrderedJson::object();
  out["channel"] = std::string(channel_name(channel));
  out["phase"] = std::string(phase_name(phase));
  out["version"] = text_or_null(version);
  out["notes"] = text_or_null(notes);
  out["message"] = text_or_null(message);
  return out;
}

UpdateView view_of(const UpdateState& state) {
  UpdateView view;
  view.channel = state.channel;
  // The release is tested first, so downloaded bytes count only beside one.
  view.phase = !state.found ? Phase::Idle : state.downloaded ? Phase::Ready : Phase::Available;
  take_release(view, state);
  return view;
}

UpdateView error_view(const UpdateState& state, std::string message) {
  UpdateView view;
  view.channel = state.channel;
  view.phase = Phase::Error;
  take_release(view, state);
  view.message = std::move(message);
  return view;
}

}  // namespace updates
