/*
 * Gives decoders one way to read, seek and ask for a length, over either an open descriptor or a
 * block of memory. Both kinds keep a current offset, in the kernel or in a field, which read
 * advances and seek moves. Failures come back as negative errno values instead of exceptions.
 */
#include "analysis/byte_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace analysis::decode {
namespace {

// Owns the descriptor: the destructor closes it, so nothing else may close it.
class DescriptorSource final : public ByteSource {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}
  ~DescriptorSource() override { ::close(fd_); }

  std::int64_t read(std::uint8_t* into, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, into, size);
      if (got >= 0) return got;
      // A signal can interrupt a read before any byte arrives; that is no error of the file, so
      // the read is repeated.
      if (errno != EINTR) return -errno;
    }
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    const off_t at = ::lseek(fd_, offset, whence);
    return at < 0 ? -errno : at;
  }
  std::int64_t size() override {
    struct stat facts;
    if (::fstat(fd_, &facts) != 0) return -errno;
    return facts.st_size;
  }

 private:
  int fd_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::int64_t read(std::uint8_t* into, std::size_t size) override {
    // seek may leave the offset past the end, where a plain subtraction would wrap. With 10 bytes
    // and offset 15, min gives 10, nothing is left, and read returns 0 for the end.
    const std::size_t left = bytes_.size() - std::min(offset_, bytes_.size());
    const std::size_t n = std::min(size, left);
    if (n > 0) std::memcpy(into, bytes_.data() + offset_, n);
    offset_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(offset_);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(bytes_.size());
    std::int64_t target;
    // The offset changes only after both checks, so a refused seek leaves the position as it was.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -EINVAL;
    offset_ = static_cast<std::size_t>(target);
    return target;
  }
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> descriptor_source(int fd) {
  return std::make_unique<DescriptorSource>(fd);
}

std::unique_ptr<ByteSource> memory_source(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

}  // namespace analysis::decode
