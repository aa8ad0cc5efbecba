#pragma once

// A JSON object under construction with its "null_because" side: a statistic
// without a number becomes null and its reason word is recorded by name.
// Both objects are key-ordered maps, so members are written in key order.

#include <string>
#include <vector>

#include "analysis/measure.hpp"
#include "common/json.hpp"
#include "tools/sample/sample_read.hpp"

namespace tools::sample {

// Number shapers, halves away from zero.
double r1(double value);     // one decimal
double r2(double value);     // two decimals
double r10(double value);    // the nearest ten
double whole(double value);  // the nearest integer

using Shaper = double (*)(double);

class Block {
 public:
  void put(const std::string& name, common::Json value) { members_[name] = std::move(value); }
  void null(const std::string& name, const std::string& reason) {
    members_[name] = nullptr;
    null_because_[name] = reason;
  }
  // The shaped number, or null with the reason recorded under `name`.
  common::Json value(const std::string& name, const analysis::Measure& stat, Shaper shaper);
  // Records a reason under `name` without setting a member.
  void because(const std::string& name, const std::string& reason) { null_because_[name] = reason; }

  const common::Json& null_because() const { return null_because_; }
  // The members, with "null_because" when any reason was recorded.
  common::Json finish() &&;
  common::Json members() && { return std::move(members_); }

 private:
  common::Json members_ = common::Json::object();
  common::Json null_because_ = common::Json::object();
};

// "1.50-2.00 s then 0.25-2.00 s of the file".
std::string ranges(const std::vector<Interval>& intervals, double sample_rate);

// Seconds with exactly two decimals.
std::string two_decimals(double seconds);

}  // namespace tools::sample
