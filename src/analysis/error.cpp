/*
 * Turns an errno value into a failure reason and a failure reason into its fixed text. The two
 * chain: a failed read's errno becomes a reason through `io_error`, and `code` names it. Neither
 * keeps state, and both fall back to a general answer for values they do not list.
 */
#include "analysis/error.hpp"

#include <cerrno>

namespace analysis {

std::string_view code(AnalysisError error) {
  // Without a default label, compilers can warn when a new enumerator has no text.
  switch (error) {
    case AnalysisError::file_missing:
      return "file_missing";
    case AnalysisError::file_online_only:
      return "file_online_only";
    case AnalysisError::file_not_permitted:
      return "file_not_permitted";
    case AnalysisError::unsupported_format:
      return "unsupported_format";
    case AnalysisError::unsupported_channels:
      return "unsupported_channels";
    case AnalysisError::decode_failed:
      return "decode_failed";
    case AnalysisError::region_too_long:
      return "region_too_long";
    case AnalysisError::analysis_timeout:
      return "analysis_timeout";
    case AnalysisError::file_shorter_than_region:
      return "file_shorter_than_region";
    case AnalysisError::analysis_busy:
      return "analysis_busy";
    case AnalysisError::file_unreachable:
      return "file_unreachable";
    case AnalysisError::analysis_failed:
      return "analysis_failed";
  }
  // Reached only by a value outside the enumerators, such as a cast from 12.
  return "analysis_failed";
}

AnalysisError io_error(int errno_value) {
  switch (errno_value) {
    // A device or volume that does not answer comes first: its codes say
    // nothing about the file itself.
    case EIO:
    case ENXIO:
    case EHOSTDOWN:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN:
    // A timeout of the volume, kept apart from `analysis_timeout`.
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ESTALE:
      return AnalysisError::file_unreachable;
    case ENOENT:
      return AnalysisError::file_missing;
    case EPERM:
    case EACCES:
      return AnalysisError::file_not_permitted;
    default:
      return AnalysisError::decode_failed;
  }
}

}  // namespace analysis
