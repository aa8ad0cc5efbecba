#pragma once

// Fakes of the service client's neighbours: a secret store whose every
// operation can be made to fail, and a problem-report queue in memory.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proxy/credentials.hpp"
#include "proxy/report_queue.hpp"

namespace proxy::testing {

class FakeCredentials final : public Credentials {
 public:
  struct State {
    std::optional<std::string> item;
    bool locked = false;            // every operation fails as a locked store does
    bool unreadable_bytes = false;  // the item exists but is not UTF-8
    bool fail_write = false;
    bool fail_clear = false;
    bool unanswered = false;                  // reads fail as a store that never answers does
    std::chrono::milliseconds read_takes{0};  // how long each read waits first
    int reads = 0;
  };

  // The account name is ignored, so there is a single item for all accounts. Faults are tested in
  // a fixed order: with both unanswered and locked set, the result is Unanswered. Those two carry
  // the same text and differ only in kind.
  common::Result<std::optional<std::string>, CredentialsError> read(const std::string&) override {
    std::chrono::milliseconds takes;
    {
      std::lock_guard lock(mutex_);
      takes = state_.read_takes;
    }
    // Sleeps without the lock, so with() and the other operations stay usable during a slow read.
    // The faults and the item are looked at afterwards, so a change made during the wait shows in
    // this read.
    std::this_thread::sleep_for(takes);
    std::lock_guard lock(mutex_);
    // Counted before the fault checks, so failed reads count too.
    ++state_.reads;
    if (state_.unanswered) {
      return common::err(
          CredentialsError{CredentialsError::Kind::Unanswered, credentials_text::kLocked});
    }
    if (state_.locked) {
      return common::err(
          CredentialsError{CredentialsError::Kind::Failed, credentials_text::kLocked});
    }
    if (state_.unreadable_bytes) {
      return common::err(
          CredentialsError{CredentialsError::Kind::Unreadable, credentials_text::kUnreadable});
    }
    return state_.item;
  }
  common::Status<CredentialsError> write(const std::string&, const std::string& value) override {
    std::lock_guard lock(mutex_);
    if (state_.locked || state_.fail_write) {
      return common::err(
          CredentialsError{CredentialsError::Kind::Failed, credentials_text::kWriteFailed});
    }
    state_.item = value;
    // The new value replaces the undecodable one, so later reads succeed again.
    state_.unreadable_bytes = false;
    return common::ok_unit;
  }
  // Succeeds when there is no item, and also removes one that could not be read.
  common::Status<CredentialsError> clear(const std::string&) override {
    std::lock_guard lock(mutex_);
    if (state_.locked || state_.fail_clear) {
      return common::err(
          CredentialsError{CredentialsError::Kind::Failed, credentials_text::kClearFailed});
    }
    state_.item.reset();
    state_.unreadable_bytes = false;
    return common::ok_unit;
  }

  // Runs f under the lock, so f must not call back into this object. The plain auto return type
  // yields a copy, which lets a caller take a snapshot of the whole State.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

 private:
  std::mutex mutex_;
  State state_;
};

// A report queue kept in memory, enough to drive delivery; the queue's own
// rules belong to the reports area and are not repeated here.
class FakeReportQueue final : public ReportQueue {
 public:
  struct Report {
    std::string owner;
    std::string id;
    ReportStatus status = ReportStatus::Queued;
    common::Json payload;
  };
  struct State {
    std::vector<Report> reports;
    bool fail_save = false;
    int saves = 0;
  };

  ProxyStatus prune(std::int64_t) override { return save(); }
  // Picks the earliest added report of this owner that is still to be delivered or deleted. It
  // changes nothing, so the same report comes back until update() moves its status on.
  std::optional<ReportDelivery> next_for(const std::string& owner) const override {
    std::lock_guard lock(mutex_);
    for (const auto& r : state_.reports) {
      if (r.owner == owner &&
          (r.status == ReportStatus::Queued || r.status == ReportStatus::Deleting)) {
        return ReportDelivery{r.owner, r.id, r.status, r.payload};
      }
    }
    return std::nullopt;
  }
  bool has_deliveries() const override {
    std::lock_guard lock(mutex_);
    return std::any_of(state_.reports.begin(), state_.reports.end(), [](const Report& r) {
      return r.status == ReportStatus::Queued || r.status == ReportStatus::Deleting;
    });
  }
  // The status changes in memory before the save, so a failed save still leaves the new status in
  // place. An unknown owner or id changes nothing but is still saved.
  ProxyStatus update(const std::string& owner, const std::string& id,
                     ReportStatus status) override {
    {
      std::lock_guard lock(mutex_);
      for (auto& r : state_.reports) {
        // A report being deleted can only become Deleted: a late attempt to set it back to Queued
        // is passed over.
        if (r.owner == owner && r.id == id &&
            (r.status != ReportStatus::Deleting || status == ReportStatus::Deleted)) {
          r.status = status;
        }
      }
    }
    return save();
  }
  // Keeps only this member's reports; the others are dropped even when the save then fails.
  ProxyStatus signed_in(const std::string& member_id) override {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(state_.reports, [&](const Report& r) { return r.owner != member_id; });
    }
    return save();
  }
  // Saves first, so a failed save leaves the reports as they were.
  ProxyStatus save_empty() override {
    if (auto saved = save(); !saved.ok()) return saved;
    std::lock_guard lock(mutex_);
    state_.reports.clear();
    return common::ok_unit;
  }
  std::vector<common::OrderedJson> receipts_for(const std::string& owner) const override {
    std::lock_guard lock(mutex_);
    std::vector<common::OrderedJson> out;
    for (const auto& r : state_.reports) {
      if (r.owner == owner) out.push_back({{"id", r.id}, {"status", int(r.status)}});
    }
    return out;
  }
  // A failed save adds nothing. A payload without an id is stored under an empty one, and a
  // repeated id is added a second time.
  ProxyResult<common::OrderedJson> enqueue(const std::string& owner, const common::Json& payload,
                                           std::int64_t) override {
    if (auto saved = save(); !saved.ok()) return common::err(saved.error());
    std::lock_guard lock(mutex_);
    const std::string id = payload.value("id", "");
    state_.reports.push_back(Report{owner, id, ReportStatus::Queued, payload});
    return common::OrderedJson{{"id", id}, {"status", 0}};
  }
  // True whatever the report's status, Deleted included.
  bool holds(const std::string& owner, const std::string& id) const override {
    std::lock_guard lock(mutex_);
    for (const auto& r : state_.reports) {
      if (r.owner == owner && r.id == id) return true;
    }
    return false;
  }

  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

 private:
  // Takes the mutex itself, which is why callers close their own locked block first; calling it
  // with the lock held would deadlock. Failed attempts count in saves as well.
  ProxyStatus save() {
    std::lock_guard lock(mutex_);
    ++state_.saves;
    if (state_.fail_save) {
      return proxy_err("report_storage_failed",
                       "Could not save the report queue on this laptop. Your report has not been "
                       "confirmed. Sign out to clear an unreadable queue.");
    }
    return common::ok_unit;
  }

  mutable std::mutex mutex_;
  State state_;
};

}  // namespace proxy::testing
