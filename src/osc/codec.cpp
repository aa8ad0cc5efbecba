// Encoding OSC 1.0 messages through liblo: Kelvara's argument values into
// the packet bytes.

#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <cstring>
#include <type_traits>

#include "osc/socket.hpp"

namespace osc::socket {
namespace {

// Frees the message on every way out of encode_into, early error returns included.
struct MessageDeleter {
  void operator()(lo_message m) const { lo_message_free(m); }
};
using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageDeleter>;

// Appends one argument with the type tag that fits its C++ type, and returns false when liblo
// refuses it. The types are compared exactly, so a bool is not sent as an int32 nor a float as a
// double.
bool add_value(lo_message m, const Value& value) {
  return std::visit(
      [m](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::int32_t>) {
          return lo_message_add_int32(m, v) == 0;
        } else if constexpr (std::is_same_v<T, float>) {
          return lo_message_add_float(m, v) == 0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return lo_message_add_string(m, v.c_str()) == 0;
        } else if constexpr (std::is_same_v<T, Nil>) {
          return lo_message_add_nil(m) == 0;
        } else if constexpr (std::is_same_v<T, bool>) {
          // True and false are separate type tags in OSC and carry no argument bytes.
          return (v ? lo_message_add_true(m) : lo_message_add_false(m)) == 0;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return lo_message_add_int64(m, v) == 0;
        } else if constexpr (std::is_same_v<T, double>) {
          return lo_message_add_double(m, v) == 0;
        } else {
          // A type added to Value without its own branch stops the build here instead of being
          // handled as a blob.
          static_assert(std::is_same_v<T, Blob>);
          // The cast to 32 bits relies on encode_into having turned away larger blobs beforehand.
          lo_blob blob = lo_blob_new(static_cast<std::int32_t>(v.bytes.size()), v.bytes.data());
          if (!blob) return false;
          bool added = lo_message_add_blob(m, blob) == 0;
          // liblo copies the blob into the message, so this one is released whether or not adding
          // it worked.
          lo_blob_free(blob);
          return added;
        }
      },
      value);
}

}  // namespace

// Replaces what packet held but lets its storage be used again across calls. When an argument is
// refused, packet is still untouched, because it is first resized after all arguments are in.
common::Status<std::string> encode_into(std::string_view address, const Args& args,
                                        std::vector<std::uint8_t>& packet) {
  MessagePtr m(lo_message_new());
  if (!m) return common::err("osc encode: out of memory");
  for (const Value& value : args) {
    if (const Blob* blob = std::get_if<Blob>(&value); blob && blob->bytes.size() > INT32_MAX)
      return common::err("osc encode: blob too large");
    if (!add_value(m.get(), value)) return common::err("osc encode: argument not accepted");
  }
  // liblo expects a NUL-terminated path, which a string_view does not promise.
  const std::string path(address);
  // Counts the padded address, type tags and arguments: "/x" with one int32 takes 4 + 4 + 4 = 12
  // bytes.
  std::size_t length = lo_message_length(m.get(), path.c_str());
  packet.resize(length);
  std::size_t written = length;
  if (!lo_message_serialise(m.get(), path.c_str(), packet.data(), &written))
    return common::err("osc encode: message could not be serialised");
  packet.resize(written);
  return common::ok_unit;
}

// Convenience form of encode_into with a fresh buffer for each call; errors are passed on
// unchanged.
common::Result<std::vector<std::uint8_t>, std::string> encode(const Message& message) {
  std::vector<std::uint8_t> packet;
  auto encoded = encode_into(message.address, message.args, packet);
  if (!encoded.ok()) return common::err(encoded.error());
  return packet;
}

}  // namespace osc::socket
