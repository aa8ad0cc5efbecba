/*
 * Keeps the queue of problem reports in memory and in one JSON file that is rewritten whole. Each
 * change copies the list, edits the copy and hands it to save, which replaces the list in memory
 * only after the write succeeds. A report enters as queued with its payload, next_for offers it
 * for delivery, and update records the outcome and drops a payload that is no longer needed. If
 * the file exists but cannot be read or parsed, the store is marked unreadable, and pruning,
 * enqueuing and signed_in then refuse to overwrite it.
 */
#include "reports/store.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "common/files.hpp"
#include "common/record_reader.hpp"
#include "common/uuid.hpp"

namespace reports {

namespace fs = std::filesystem;
using common::Json;
using common::OrderedJson;
using common::Refusal;

namespace {

// Indexed by the numeric value of ReportStatus, in both directions, so the order must match the
// enum. The queue file stores these names: renaming one makes read_reports refuse a file that
// holds the old name.
constexpr std::array kStatusNames = {"queued",   "received", "needs_sign_in", "failed",
                                     "deleting", "deleted",  "expired"};

const char* const kStorageFailed =
    "Could not save the report queue on this laptop. Your report has not been confirmed. Sign out "
    "to clear an unreadable queue.";

common::Err<proxy::ProxyError> storage_failed() {
  return proxy::proxy_err("report_storage_failed", kStorageFailed);
}

// The match is exact and case-sensitive: "failed" is found at index 3 and becomes the status with
// that value, while "Failed" gives nullopt.
std::optional<ReportStatus> status_named(std::string_view name) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (name == kStatusNames[i]) return static_cast<ReportStatus>(i);
  }
  return std::nullopt;
}

// Statuses whose report no longer carries its payload.
bool drops_payload(ReportStatus status) {
  // Queued, NeedsSignIn and Failed are absent on purpose of delivery: signed_in can turn
  // NeedsSignIn back into Queued, and next_for then needs the payload to hand out.
  return status == ReportStatus::Received || status == ReportStatus::Deleting ||
         status == ReportStatus::Deleted || status == ReportStatus::Expired;
}

// Decides what counts towards kMaxOpenReports. A failed report that still has its payload counts;
// a withdrawn one has none but still waits for its deletion to be delivered, so it is named
// separately.
bool is_open(const PendingReport& report) {
  return report.payload.has_value() || report.receipt.status == ReportStatus::Deleting;
}

// Stores the canonical form, because ids are later compared as plain strings. On refusal out is
// left untouched.
Refusal read_uuid(const Json& value, std::string& out) {
  std::string text;
  if (auto refused = common::read_text(value, text)) return refused;
  auto uuid = common::canonical_uuid(text);
  if (!uuid) return "is not a UUID";
  out = *uuid;
  return std::nullopt;
}

constexpr common::RecordShape kReceiptShape{"receipt", 4, true};
const std::array<common::Field<ReportReceipt>, 5> kReceiptFields = {{
    {"id", true, [](const Json& v, ReportReceipt& r) { return read_uuid(v, r.id); }},
    {"origin", true,
     [](const Json& v, ReportReceipt& r) { return common::read_text(v, r.origin); }},
    {"turn_id", false,
     [](const Json& v, ReportReceipt& r) -> Refusal {
       // Read into a local first: read_uuid fills a plain string, and the optional must stay unset
       // when the value is refused.
       std::string id;
       if (auto refused = read_uuid(v, id)) return refused;
       r.turn_id = std::move(id);
       return std::nullopt;
     }},
    {"created_at", true,
     [](const Json& v, ReportReceipt& r) { return common::read_u64(v, r.created_at); }},
    {"status", true,
     [](const Json& v, ReportReceipt& r) -> Refusal {
       std::string name;
       if (auto refused = common::read_text(v, name)) return refused;
       auto status = status_named(name);
       if (!status) return "is not a report status";
       r.status = *status;
       return std::nullopt;
     }},
}};

constexpr common::RecordShape kReportShape{"report", 2, true};
const std::array<common::Field<PendingReport>, 3> kReportFields = {{
    {"owner", true, [](const Json& v, PendingReport& r) { return common::read_text(v, r.owner); }},
    {"receipt", true,
     [](const Json& v, PendingReport& r) -> Refusal {
       auto receipt = common::read_record(v, kReceiptShape, kReceiptFields);
       if (!receipt.ok()) return receipt.error();
       r.receipt = std::move(receipt).value();
       return std::nullopt;
     }},
    {"payload", false,
     [](const Json& v, PendingReport& r) -> Refusal {
       // Only the outer type is checked here; the keys inside the payload are kept as found.
       if (!v.is_object()) return "must be an object";
       r.payload = v;
       return std::nullopt;
     }},
}};

// The members two payloads are compared by; a missing key counts as null.
bool same_content(const Json& a, const Json& b) {
  auto member = [](const Json& object, std::string_view key) -> Json {
    const auto found = object.find(key);
    return found == object.end() ? Json(nullptr) : *found;
  };
  // The id, the app version and the trace steps are left out, so sending the same report again
  // after more steps were recorded still counts as the same content. From the diagnostics only the
  // exchange is compared, further down.
  for (std::string_view key : {"origin", "description", "turn_id", "diagnostics_consent"}) {
    if (member(a, key) != member(b, key)) return false;
  }
  auto exchange = [&](const Json& payload) {
    const Json diagnostics = member(payload, "diagnostics");
    return diagnostics.is_object() ? member(diagnostics, "exchange") : Json(nullptr);
  };
  return exchange(a) == exchange(b);
}

// The subtraction is unsigned, so a creation time ahead of the clock is caught first and gives age
// 0 instead of a huge number. Created at 5,000, a report has age 4,000 at 9,000 and age 0 at
// 3,000. A negative clock value counts as 0.
std::uint64_t age_of(const ReportReceipt& receipt, std::int64_t now_ms) {
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0));
  return receipt.created_at > now ? 0 : now - receipt.created_at;
}

}  // namespace

std::string_view status_name(ReportStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

// OrderedJson keeps insertion order, so the order of these assignments is the key order in the
// file and in the receipts handed out. A missing turn id is written as null.
OrderedJson to_json(const ReportReceipt& receipt) {
  OrderedJson out = OrderedJson::object();
  out["id"] = receipt.id;
  out["origin"] = receipt.origin;
  out["turn_id"] = receipt.turn_id ? OrderedJson(*receipt.turn_id) : OrderedJson(nullptr);
  out["created_at"] = receipt.created_at;
  out["status"] = std::string(status_name(receipt.status));
  return out;
}

// All or nothing: a single refused entry fails the whole text, and the reports read before it are
// discarded with the local list.
common::Result<std::vector<PendingReport>, std::string> read_reports(std::string_view text) {
  auto document = common::parse_record_text(text);
  if (!document.ok()) return common::err(document.error());
  std::vector<PendingReport> reports;
  if (auto refused = common::read_list(document.value(), reports, [](const Json& value) {
        return common::read_record(value, kReportShape, kReportFields);
      })) {
    return common::err(*refused);
  }
  return reports;
}

std::string write_reports(const std::vector<PendingReport>& reports) {
  OrderedJson list = OrderedJson::array();
  for (const auto& report : reports) {
    OrderedJson item = OrderedJson::object();
    item["owner"] = report.owner;
    item["receipt"] = to_json(report.receipt);
    // Parsed back from its own compact text so the payload keeps byte order.
    item["payload"] =
        report.payload ? OrderedJson::parse(common::dump_compact(*report.payload)) : nullptr;
    list.push_back(std::move(item));
  }
  return common::dump_compact(list);
}

// Returns a store in every case; what went wrong shows only in unreadable(). A missing file is the
// normal first start and gives an empty queue.
std::unique_ptr<ReportStore> ReportStore::open(fs::path path, Writer writer) {
  std::unique_ptr<ReportStore> store(new ReportStore(std::move(path), std::move(writer)));
  const common::FileRead file = common::read_file(store->path_, kMaxFileBytes);
  if (file.outcome == common::FileRead::Outcome::Missing) return store;  // no file yet
  // Set before the checks so that each early return below leaves it set; only a fully parsed file
  // clears it.
  store->unreadable_ = true;
  if (file.outcome != common::FileRead::Outcome::Read) return store;
  auto reports = read_reports(file.bytes);
  if (!reports.ok()) return store;
  store->reports_ = std::move(reports).value();
  store->unreadable_ = false;
  return store;
}

// The size is checked before the writer runs, so a queue that is too large changes neither the
// file nor memory. The limit is the one open passes when it reads the file back.
proxy::ProxyStatus ReportStore::save(std::vector<PendingReport> reports) {
  const std::string text = write_reports(reports);
  if (text.size() > kMaxFileBytes) {
    return proxy::proxy_err("report_queue_full",
                            "The report queue is full. Wait for pending reports to send or cancel "
                            "one.");
  }
  if (!writer_(path_, text).ok()) return storage_failed();
  // Reached only after a successful write, so a failed save leaves the earlier list in place. The
  // file now holds a known queue, which is why the unreadable mark can go.
  reports_ = std::move(reports);
  unreadable_ = false;
  return common::ok_unit;
}

// Applies two age limits, both inclusive. At kRemoveAfterMs a report disappears, unless it is
// being deleted: that one stays until the deletion is settled. At kExpireAfterMs a report that was
// never received loses its payload and becomes expired, while received and deleted receipts keep
// their status.
proxy::ProxyStatus ReportStore::prune(std::int64_t now_ms) {
  // An unreadable file leaves reports_ empty, so saving here would replace the file with an empty
  // list.
  if (unreadable_) return storage_failed();
  std::vector<PendingReport> kept;
  for (const auto& report : reports_) {
    const auto age = age_of(report.receipt, now_ms);
    const bool deleting = report.receipt.status == ReportStatus::Deleting;
    if (!deleting && age >= static_cast<std::uint64_t>(kRemoveAfterMs)) continue;
    PendingReport copy = report;
    const auto status = copy.receipt.status;
    if ((status == ReportStatus::Queued || status == ReportStatus::NeedsSignIn ||
         status == ReportStatus::Failed || status == ReportStatus::Expired) &&
        age >= static_cast<std::uint64_t>(kExpireAfterMs)) {
      copy.payload.reset();
      copy.receipt.status = ReportStatus::Expired;
    }
    kept.push_back(std::move(copy));
  }
  // Saves even when nothing changed, so a storage failure already surfaces here and stops an
  // enqueue.
  return save(std::move(kept));
}

// Safe to repeat for the same id: a second call with the same content returns the stored receipt,
// with its current status, and adds nothing. Pruning comes first, so expired reports free their
// places before the limit is checked.
proxy::ProxyResult<ReportReceipt> ReportStore::enqueue_report(const std::string& owner,
                                                              const Json& payload,
                                                              std::int64_t now_ms) {
  if (auto pruned = prune(now_ms); !pruned.ok()) return common::err(pruned.error());
  const auto id_value = payload.is_object() ? payload.find("id") : payload.end();
  std::optional<std::string> id;
  if (payload.is_object() && id_value != payload.end() && id_value->is_string()) {
    id = common::canonical_uuid(id_value->get<std::string>());
  }
  // Past this point the payload is known to be an object, which the lookups below depend on.
  if (!id) return proxy::proxy_err("invalid_report", "The report reference is invalid.");

  // Comes before the limit check, so repeating an accepted report still gets its receipt when the
  // queue is full.
  for (const auto& report : reports_) {
    if (report.receipt.id != *id) continue;
    // Once the payload has been dropped there is nothing left to compare, so the same owner and id
    // are enough. The same id under another owner is a conflict.
    if (report.owner == owner && (!report.payload || same_content(*report.payload, payload))) {
      return report.receipt;
    }
    return proxy::proxy_err("report_conflict", "This report reference has different content.");
  }
  std::size_t open = 0;
  for (const auto& report : reports_) open += is_open(report) ? 1 : 0;
  if (open >= kMaxOpenReports) {
    return proxy::proxy_err("report_queue_full",
                            "Twenty reports are waiting. Wait for them to send or cancel one.");
  }

  ReportReceipt receipt;
  receipt.id = *id;
  const auto origin = payload.find("origin");
  receipt.origin = origin != payload.end() && origin->is_string() ? origin->get<std::string>()
                                                                  : std::string("settings");
  if (const auto turn = payload.find("turn_id"); turn != payload.end() && turn->is_string()) {
    // A turn id that is not a UUID leaves the receipt without one; the report is still accepted.
    receipt.turn_id = common::canonical_uuid(turn->get<std::string>());
  }
  receipt.created_at = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0));
  receipt.status = ReportStatus::Queued;

  // Works on a copy, so a failed save leaves the queue without the new report and the caller gets
  // the error, not a receipt.
  auto reports = reports_;
  reports.push_back(PendingReport{owner, receipt, payload});
  if (auto saved = save(std::move(reports)); !saved.ok()) return common::err(saved.error());
  return receipt;
}

proxy::ProxyResult<OrderedJson> ReportStore::enqueue(const std::string& owner, const Json& payload,
                                                     std::int64_t now_ms) {
  auto receipt = enqueue_report(owner, payload, now_ms);
  if (!receipt.ok()) return common::err(receipt.error());
  return to_json(receipt.value());
}

// Compares the id byte for byte, so it must come in the canonical form that receipts keep.
bool ReportStore::holds(const std::string& owner, const std::string& id) const {
  for (const auto& report : reports_) {
    if (report.owner == owner && report.receipt.id == id) return true;
  }
  return false;
}

// Goes in queue order, and enqueuing appends, so the earliest waiting report comes first. Nothing
// is marked as taken: the same report is returned again until update or another change moves its
// status.
std::optional<proxy::ReportDelivery> ReportStore::next_for(const std::string& owner) const {
  for (const auto& report : reports_) {
    const auto status = report.receipt.status;
    if (report.owner != owner ||
        (status != ReportStatus::Queued && status != ReportStatus::Deleting)) {
      continue;
    }
    // A withdrawn report normally has no payload left, so its delivery carries null.
    return proxy::ReportDelivery{report.owner, report.receipt.id, status,
                                 report.payload.value_or(Json(nullptr))};
  }
  return std::nullopt;
}

// Looks at all owners, unlike next_for, so it can be true while next_for finds nothing for a given
// member.
bool ReportStore::has_deliveries() const {
  return std::any_of(reports_.begin(), reports_.end(), [](const PendingReport& report) {
    return report.receipt.status == ReportStatus::Queued ||
           report.receipt.status == ReportStatus::Deleting;
  });
}

proxy::ProxyStatus ReportStore::update(const std::string& owner, const std::string& id,
                                       ReportStatus status) {
  auto reports = reports_;
  for (auto& report : reports) {
    if (report.owner != owner || report.receipt.id != id) continue;
    // A withdrawn report can only become deleted: a delivery outcome that
    // arrives after the withdrawal does not undo it.
    if (report.receipt.status == ReportStatus::Deleting && status != ReportStatus::Deleted) {
      return common::ok_unit;
    }
    report.receipt.status = status;
    // Dropping is final: setting the status back to queued later does not bring the payload back.
    if (drops_payload(status)) report.payload.reset();
    break;
  }
  return save(std::move(reports));
}

// Keeps only the new member's reports; those of other owners leave both memory and the file once
// the save succeeds. Reports that were waiting for a sign-in are queued again, so next_for offers
// them.
proxy::ProxyStatus ReportStore::signed_in(const std::string& member_id) {
  if (unreadable_) return storage_failed();
  std::vector<PendingReport> kept;
  for (const auto& report : reports_) {
    if (report.owner != member_id) continue;
    PendingReport copy = report;
    if (copy.receipt.status == ReportStatus::NeedsSignIn)
      copy.receipt.status = ReportStatus::Queued;
    kept.push_back(std::move(copy));
  }
  return save(std::move(kept));
}

// Returns receipts of every status in queue order, without the payloads.
std::vector<OrderedJson> ReportStore::receipts_for(const std::string& owner) const {
  std::vector<OrderedJson> receipts;
  for (const auto& report : reports_) {
    if (report.owner == owner) receipts.push_back(to_json(report.receipt));
  }
  return receipts;
}

}  // namespace reports
