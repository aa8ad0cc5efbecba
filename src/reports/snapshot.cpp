/*
 * Collects what is in memory about one conversation turn into a JSON object, trimmed towards a
 * size limit. The exchange decides what goes in: none gives only the connection, one not tied to
 * the member gives only a note, and the member's own gives its texts and matching trace steps. The
 * notes in limitations are attached before the size is measured, because they count towards it.
 */
#include "reports/snapshot.hpp"

#include "common/text.hpp"

namespace reports {

using common::Json;

namespace {

constexpr const char* kAccountUnverified =
    "This conversation's account could not be verified. No conversation data attached.";
constexpr const char* kShortened = "Long exchange text was shortened.";
constexpr const char* kPreviews =
    "Local trace values are bounded previews; this is not a complete replay.";
constexpr const char* kNoTrace =
    "The local trace is unavailable, possibly after restart or eviction.";
constexpr const char* kStepsOmitted =
    "Earlier trace steps were omitted to fit the attachment limit.";

Json shortened(const std::optional<std::string>& text, Json& limitations) {
  if (!text) return nullptr;
  // The limit is in UTF-16 units, but the comparison below is in bytes: the kept prefix is shorter
  // than the text exactly when something was cut.
  const std::string_view kept = common::utf16_prefix(*text, kMaxExchangeTextUnits);
  if (kept.size() < text->size()) limitations.push_back(kShortened);
  return std::string(kept);
}

}  // namespace

Json incident_snapshot(const trace::Trace& trace, const std::string& member,
                       const std::optional<threads::Exchange>& exchange,
                       const std::optional<Json>& connection) {
  Json snapshot = Json::object();
  snapshot["format"] = "kelvara-incident-v1";
  snapshot["steps"] = Json::array();
  Json limitations = Json::array();

  if (!exchange) {
    if (connection) snapshot["connection"] = *connection;
  } else if (!exchange->account_id || *exchange->account_id != member) {
    limitations.push_back(kAccountUnverified);
  } else {
    Json attached = Json::object();
    attached["question"] = shortened(exchange->question, limitations);
    attached["answer"] = shortened(exchange->answer, limitations);
    attached["error"] = shortened(exchange->error, limitations);
    snapshot["exchange"] = std::move(attached);
    if (exchange->turn_id) {
      for (auto& step : trace.incident_steps(*exchange->turn_id, member)) {
        snapshot["steps"].push_back(std::move(step));
      }
    }
    limitations.push_back(snapshot["steps"].empty() ? kNoTrace : kPreviews);
  }
  snapshot["limitations"] = std::move(limitations);

  if (common::dump_compact(snapshot).size() <= kMaxSnapshotBytes) return snapshot;
  // Added before the loop so that its own bytes are counted, and once however many steps go. Steps
  // are erased from the front, which keeps the latest ones.
  snapshot["limitations"].push_back(kStepsOmitted);
  Json& steps = snapshot["steps"];
  while (!steps.empty() && common::dump_compact(snapshot).size() > kMaxSnapshotBytes) {
    steps.erase(steps.begin());
  }
  return snapshot;
}

}  // namespace reports
