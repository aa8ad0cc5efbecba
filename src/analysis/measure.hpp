#pragma once

// The value of one statistic: a finite number, or a reason word that says why
// there is none. A computation that gives NaN or infinity never becomes a
// number: it is kept as the reason it came with.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace analysis {

enum class Reason : std::uint8_t {
  silent,
  silent_channel,
  no_mid,
  no_side,
  mono_file,
  region_too_short,
  noise,
  polyphonic,
  unstable,
};

std::string_view reason_word(Reason reason);

class Measure {
 public:
  // A non-finite value becomes `otherwise`: a payload must never see one.
  static Measure number(double value, Reason otherwise) {
    return std::isfinite(value) ? Measure(value) : Measure(otherwise);
  }
  static Measure because(Reason reason) { return Measure(reason); }

  bool has_value() const { return !reason_; }
  double value() const { return value_; }
  std::optional<Reason> reason() const { return reason_; }
  bool operator==(const Measure&) const = default;

 private:
  explicit Measure(double value) : value_(value) {}
  explicit Measure(Reason reason) : reason_(reason) {}
  double value_ = 0.0;
  std::optional<Reason> reason_;
};

// The decay after the envelope peak, in milliseconds.
struct Tail {
  enum class Kind : std::uint8_t { exact, at_least };
  Kind kind;
  std::uint64_t ms;
  bool operator==(const Tail&) const = default;
};

struct Steady {
  double hz;
  bool operator==(const Steady&) const = default;
};
struct Sweep {
  double from_hz;
  double to_hz;
  bool operator==(const Sweep&) const = default;
};
// A steady note, a sweep, or why there is no pitch ("region_too_short",
// "silent", "noise", "polyphonic", "unstable").
using Pitch = std::variant<Steady, Sweep, Reason>;

}  // namespace analysis
