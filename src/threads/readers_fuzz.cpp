// Fuzzes the readers of thread files, the index and the conversation records
// with arbitrary text. What a reader accepts must write back to text that
// reads again to the same record: a reader and its writer never disagree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/record_reader.hpp"
#include "threads/records.hpp"
#include "threads/thread_file.hpp"

namespace {

template <class Parse, class Write>
void check_round_trip(std::string_view text, Parse parse, Write write) {
  auto first = parse(text);
  if (!first.ok()) return;
  const std::string written = write(first.value());
  auto second = parse(written);
  if (!second.ok() || write(second.value()) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip(text, threads::parse_thread, threads::thread_text);
  check_round_trip(text, threads::parse_index, threads::index_text);

  auto value = common::parse_record_text(text);
  if (!value.ok()) return 0;
  (void)threads::read_exchanges(value.value());
  (void)threads::read_bullets(value.value());
  (void)threads::read_outcomes(value.value());
  return 0;
}
