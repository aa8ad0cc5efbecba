#pragma once

// The problem-report queue and its file "support-reports.json": every report
// from the moment it is filed until the service confirms it, the producer
// withdraws it, or it ages out. The service client keeps the store behind its
// report-queue lock; every operation here runs entirely under that lock, and
// the list in memory changes only after the file was written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "proxy/error.hpp"
#include "proxy/report_queue.hpp"

namespace reports {

using proxy::ReportStatus;

inline constexpr std::size_t kMaxFileBytes = 8'388'608;
inline constexpr std::size_t kMaxOpenReports = 20;
inline constexpr std::int64_t kExpireAfterMs = 604'800'000;    // 7 days
inline constexpr std::int64_t kRemoveAfterMs = 2'592'000'000;  // 30 days

std::string_view status_name(ReportStatus status);

// What the page sees of a report.
struct ReportReceipt {
  std::string id;  // lower-case hyphenated UUID
  std::string origin;
  std::optional<std::string> turn_id;
  std::uint64_t created_at = 0;  // Unix milliseconds
  ReportStatus status = ReportStatus::Queued;
};
common::OrderedJson to_json(const ReportReceipt& receipt);

struct PendingReport {
  std::string owner;  // the member id of the account that filed it
  ReportReceipt receipt;
  std::optional<common::Json> payload;  // none once the service no longer needs it
};

// Reads the file's text; an error when it breaks the reading rules.
common::Result<std::vector<PendingReport>, std::string> read_reports(std::string_view text);
// The file's text: compact, keys in the record's order, payloads in byte order.
std::string write_reports(const std::vector<PendingReport>& reports);

class ReportStore final : public proxy::ReportQueue {
 public:
  // Writes the whole file privately; the text of the first failing step.
  using Writer =
      std::function<common::Status<std::string>(const std::filesystem::path&, std::string_view)>;

  // Never fails: a missing file is an empty queue; a file that cannot be used
  // is an empty, unreadable queue (left untouched until a save replaces it).
  static std::unique_ptr<ReportStore> open(std::filesystem::path path, Writer writer);

  proxy::ProxyStatus save(std::vector<PendingReport> reports);
  proxy::ProxyResult<ReportReceipt> enqueue_report(const std::string& owner,
                                                   const common::Json& payload,
                                                   std::int64_t now_ms);

  const std::vector<PendingReport>& reports() const { return reports_; }
  bool unreadable() const { return unreadable_; }

  // The service client's view of the queue.
  proxy::ProxyStatus prune(std::int64_t now_ms) override;
  std::optional<proxy::ReportDelivery> next_for(const std::string& owner) const override;
  bool has_deliveries() const override;
  proxy::ProxyStatus update(const std::string& owner, const std::string& id,
                            ReportStatus status) override;
  proxy::ProxyStatus signed_in(const std::string& member_id) override;
  proxy::ProxyStatus save_empty() override { return save({}); }
  std::vector<common::OrderedJson> receipts_for(const std::string& owner) const override;
  proxy::ProxyResult<common::OrderedJson> enqueue(const std::string& owner,
                                                  const common::Json& payload,
                                                  std::int64_t now_ms) override;
  bool holds(const std::string& owner, const std::string& id) const override;

 private:
  ReportStore(std::filesystem::path path, Writer writer)
      : path_(std::move(path)), writer_(std::move(writer)) {}

  const std::filesystem::path path_;
  const Writer writer_;
  // Owned by whoever holds the service client's report-queue lock.
  std::vector<PendingReport> reports_;
  bool unreadable_ = false;
};

}  // namespace reports
