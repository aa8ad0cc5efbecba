#pragma once

// Where a decoder's bytes come from: the opened file in use, memory in the
// fuzzer, a reader that fails on purpose in the tests. Errors are negative
// errno values, so the file's own I/O error reaches the error mapping.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace analysis::decode {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes read, 0 at the end, or -errno.
  virtual std::int64_t read(std::uint8_t* into, std::size_t size) = 0;
  // The new offset from the start, or -errno; `whence` is SEEK_SET, SEEK_CUR or SEEK_END.
  virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
  // The length in bytes, or -errno.
  virtual std::int64_t size() = 0;
};

// Takes ownership of an open descriptor and closes it when dropped.
std::unique_ptr<ByteSource> descriptor_source(int fd);
// Reads `bytes`, which must outlive the source.
std::unique_ptr<ByteSource> memory_source(std::span<const std::uint8_t> bytes);

}  // namespace analysis::decode
