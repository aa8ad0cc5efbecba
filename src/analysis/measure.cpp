/*
 * Turns each reason for an absent number into its fixed word; the views point at string literals,
 * so they stay valid.
 */
#include "analysis/measure.hpp"

namespace analysis {

std::string_view reason_word(Reason reason) {
  switch (reason) {
    case Reason::silent:
      return "silent";
    case Reason::silent_channel:
      return "silent_channel";
    case Reason::no_mid:
      return "no_mid";
    case Reason::no_side:
      return "no_side";
    case Reason::mono_file:
      return "mono_file";
    case Reason::region_too_short:
      return "region_too_short";
    case Reason::noise:
      return "noise";
    case Reason::polyphonic:
      return "polyphonic";
    case Reason::unstable:
      return "unstable";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "silent";
}

}  // namespace analysis
