/*
 * Rounds and prints the numbers of a sample result and gathers the reasons for missing ones.
 * value() returns its result and notes the reason, but the caller still has to put() it; finish()
 * ends the block by moving its contents out.
 */
#include "tools/sample/block.hpp"

#include <cmath>
#include <cstdio>

namespace tools::sample {

double r1(double value) {
  return std::round(value * 10) / 10;
}
double r2(double value) {
  return std::round(value * 100) / 100;
}
double r10(double value) {
  return std::round(value / 10) * 10;
}
double whole(double value) {
  return std::round(value);
}

common::Json Block::value(const std::string& name, const analysis::Measure& stat, Shaper shaper) {
  if (auto reason = stat.reason()) {
    null_because_[name] = std::string(analysis::reason_word(*reason));
    return nullptr;
  }
  return common::number_json(shaper(stat.value()));
}

common::Json Block::finish() && {
  if (!null_because_.empty()) members_["null_because"] = std::move(null_because_);
  return std::move(members_);
}

std::string two_decimals(double seconds) {
  char text[64];
  // Rounding first sends halves away from zero: 0.125 prints as 0.13, where %.2f alone may give
  // 0.12.
  std::snprintf(text, sizeof text, "%.2f", r2(seconds));
  return text;
}

std::string ranges(const std::vector<Interval>& intervals, double sample_rate) {
  std::string out;
  for (const Interval& interval : intervals) {
    if (!out.empty()) out += " then ";
    out += two_decimals(interval.start_frame / sample_rate) + "-" +
           two_decimals(interval.end_frame / sample_rate) + " s";
  }
  return out + " of the file";
}

}  // namespace tools::sample
