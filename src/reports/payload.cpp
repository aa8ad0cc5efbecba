/*
 * Turns the page's report form into the JSON payload for the queue and the service.
 * read_report_input checks shape and types only; build_payload then checks the account, the origin
 * and the length, trims the description and adds the versions. No state is shared between the two,
 * so a ReportInput's origin and length can be relied on only after build_payload has accepted it.
 * Diagnostics go in only on request, together with the consent text.
 */
#include "reports/payload.hpp"

#include <array>

#include "common/record_reader.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "reports/snapshot.hpp"

namespace reports {

using common::Json;
using common::Refusal;

namespace {

// Counted in UTF-16 code units, so a character outside the basic plane uses two: 2,000 of them
// reach the limit.
constexpr std::size_t kMaxDescriptionUnits = 4000;

constexpr common::RecordShape kInputShape{"input", 5, true};
const std::array<common::Field<ReportInput>, 6> kInputFields = {{
    {"id", true,
     [](const Json& v, ReportInput& r) -> Refusal {
       std::string text;
       if (auto refused = common::read_text(v, text)) return refused;
       auto id = common::canonical_uuid(text);
       if (!id) return "is not a UUID";
       r.id = *id;
       return std::nullopt;
     }},
    {"accountId", true,
     [](const Json& v, ReportInput& r) { return common::read_text(v, r.account_id); }},
    {"origin", true, [](const Json& v, ReportInput& r) { return common::read_text(v, r.origin); }},
    {"description", true,
     [](const Json& v, ReportInput& r) { return common::read_text(v, r.description); }},
    {"includeDiagnostics", true,
     [](const Json& v, ReportInput& r) { return common::read_bool(v, r.include_diagnostics); }},
    {"exchange", false,
     [](const Json& v, ReportInput& r) -> Refusal {
       auto exchange = threads::read_exchange(v);
       if (!exchange.ok()) return exchange.error();
       r.exchange = std::move(exchange).value();
       return std::nullopt;
     }},
}};

bool known_origin(const std::string& origin) {
  return origin == "error" || origin == "answer" || origin == "settings";
}

}  // namespace

// Unknown keys are refused before read_record runs: an object with the extra key mood gives
// 'input: unknown key "mood"'. A value that is not an object has no key names to check and goes
// straight to read_record.
common::Result<ReportInput, std::string> read_report_input(const Json& value) {
  if (value.is_object()) {
    for (const auto& [key, ignored] : value.items()) {
      bool known = false;
      for (const auto& field : kInputFields) known = known || field.key == key;
      if (!known) return common::err("input: unknown key \"" + key + "\"");
    }
  }
  return common::read_record(value, kInputShape, kInputFields);
}

Json ConnectionFacts::to_json() const {
  return Json{{"connected", connected},
              {"dozi_version", connector_version ? Json(*connector_version) : Json(nullptr)}};
}

proxy::ProxyResult<Json> build_payload(const ReportInput& input, const std::string& member,
                                       const trace::Trace& trace, const ConnectionFacts& connection,
                                       std::string_view app_version) {
  // Checked first, so a form left open across an account change is reported as that even when its
  // description is also empty.
  if (input.account_id != member) {
    return proxy::proxy_err("account_changed", "Your account changed. Open the report again.");
  }
  const std::string description(common::trim_unicode_space(input.description));
  const std::size_t units = common::utf16_length(description);
  if (units == 0 || units > kMaxDescriptionUnits || !known_origin(input.origin)) {
    return proxy::proxy_err("invalid_report", "Describe the problem in 1–4,000 characters.");
  }
  // A report from settings is about no conversation, so an exchange sent with it is dropped before
  // the turn id and snapshot are derived.
  const std::optional<threads::Exchange> exchange =
      input.origin == "settings" ? std::nullopt : input.exchange;

  Json payload = Json::object();
  payload["id"] = input.id;
  payload["origin"] = input.origin;
  payload["description"] = description;
  payload["app_version"] = std::string(app_version);
  payload["dozi_version"] =
      connection.connector_version ? Json(*connection.connector_version) : Json(nullptr);
  payload["diagnostics_consent"] = nullptr;
  // The turn id comes only from the member's own exchange; one that is not a UUID leaves the key
  // out without refusing the report.
  if (exchange && exchange->account_id == member && exchange->turn_id) {
    if (auto turn = common::canonical_uuid(*exchange->turn_id)) payload["turn_id"] = *turn;
  }
  if (input.include_diagnostics) {
    payload["diagnostics_consent"] = std::string(kDiagnosticsConsent);
    payload["diagnostics"] = incident_snapshot(trace, member, exchange, connection.to_json());
  }
  return payload;
}

}  // namespace reports
