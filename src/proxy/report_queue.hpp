#pragma once

// What the service client needs of the problem-report queue: the queue itself
// (its records, its file and its rules) belongs to the reports area, which
// implements this interface; until it does, the client holds an empty queue.
// Every call happens with the client's report-queue lock held.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "proxy/error.hpp"

namespace proxy {

enum class ReportStatus { Queued, Received, NeedsSignIn, Failed, Deleting, Deleted, Expired };

// One report chosen for delivery: a queued report is posted with its
// payload, a deleting one is withdrawn by id.
struct ReportDelivery {
  std::string owner;
  std::string id;  // lower-case hyphenated UUID
  ReportStatus status = ReportStatus::Queued;
  common::Json payload;
};

class ReportQueue {
 public:
  virtual ~ReportQueue() = default;
  // Drops and expires old reports and saves the queue.
  virtual ProxyStatus prune(std::int64_t now_ms) = 0;
  // The first report of the owner whose status is queued or deleting.
  virtual std::optional<ReportDelivery> next_for(const std::string& owner) const = 0;
  // Whether any owner has a report whose status is queued or deleting.
  virtual bool has_deliveries() const = 0;
  // Sets one report's status and saves.
  virtual ProxyStatus update(const std::string& owner, const std::string& id,
                             ReportStatus status) = 0;
  // Keeps only the member's reports, requeues those waiting for sign-in, saves.
  virtual ProxyStatus signed_in(const std::string& member_id) = 0;
  // Saves an empty queue (sign-out and account deletion).
  virtual ProxyStatus save_empty() = 0;
  // The receipts ({"id","origin","turn_id","created_at","status"}) of the
  // owner's reports, in queue order.
  virtual std::vector<common::OrderedJson> receipts_for(const std::string& owner) const = 0;
  // Prunes, then queues the report body for the owner; the new receipt, or
  // the one already queued under the same id.
  virtual ProxyResult<common::OrderedJson> enqueue(const std::string& owner,
                                                   const common::Json& payload,
                                                   std::int64_t now_ms) = 0;
  // Whether the owner has a report with this id, whatever its status.
  virtual bool holds(const std::string& owner, const std::string& id) const = 0;
};

// The queue of a build without problem reports: always empty, never fails.
class EmptyReportQueue final : public ReportQueue {
 public:
  ProxyStatus prune(std::int64_t) override { return common::ok_unit; }
  std::optional<ReportDelivery> next_for(const std::string&) const override { return {}; }
  bool has_deliveries() const override { return false; }
  ProxyStatus update(const std::string&, const std::string&, ReportStatus) override {
    return common::ok_unit;
  }
  ProxyStatus signed_in(const std::string&) override { return common::ok_unit; }
  ProxyStatus save_empty() override { return common::ok_unit; }
  std::vector<common::OrderedJson> receipts_for(const std::string&) const override { return {}; }
  ProxyResult<common::OrderedJson> enqueue(const std::string&, const common::Json&,
                                           std::int64_t) override {
    return proxy_err("report_storage_failed", "This build keeps no problem reports.");
  }
  bool holds(const std::string&, const std::string&) const override { return false; }
};

}  // namespace proxy
