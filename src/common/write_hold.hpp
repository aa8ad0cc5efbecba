#pragma once

// Holds write_atomically's writes into a folder back while a start-up sweep
// clears that folder's left-over temporary files off the main thread: the
// sweep takes a hold before it is handed to its thread, and every write into
// a held folder waits until the hold is given up. A write into any other
// folder never waits.

#include <filesystem>

namespace common {

class WriteHold {
 public:
  // Holds `folder` from now until this hold (or the one it is moved into) is
  // destroyed or released.
  explicit WriteHold(std::filesystem::path folder);
  ~WriteHold();
  WriteHold(WriteHold&& other) noexcept;
  WriteHold& operator=(WriteHold&&) = delete;
  WriteHold(const WriteHold&) = delete;
  WriteHold& operator=(const WriteHold&) = delete;

  // Lets the writes waiting on this hold go on; a second release does nothing.
  void release();

 private:
  std::filesystem::path folder_;  // empty once released or moved from
};

// Waits, on the caller's thread, while any hold is on `folder` (compared
// after lexical normalisation).
void wait_while_held(const std::filesystem::path& folder);

}  // namespace common
