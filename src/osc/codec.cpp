// OSC 1.0 messages through liblo: Kelvara's argument values in and out of
// the packet bytes.

#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <cstring>
#include <type_traits>

#include "common/text.hpp"
#include "osc/socket.hpp"

namespace osc::socket {
namespace {

std::string codec_error_text(int code) {
  switch (code) {
    case LO_ENOPATH:
      return "invalid OSC packet: no address";
    case LO_ENOTYPE:
      return "invalid OSC packet: no type tags";
    case LO_EALLOC:
      return "invalid OSC packet: out of memory";
    case LO_EINVALIDPATH:
      return "invalid OSC packet: bad address";
    case LO_EINVALIDTYPE:
      return "invalid OSC packet: bad type tags";
    case LO_EBADTYPE:
      return "invalid OSC packet: unknown type tag";
    case LO_ESIZE:
      return "invalid OSC packet: bad size";
    case LO_EINVALIDARG:
      return "invalid OSC packet: bad argument";
    case LO_ETERM:
      return "invalid OSC packet: unterminated string";
    case LO_EPAD:
      return "invalid OSC packet: bad padding";
    case LO_EINVALIDBUND:
      return "invalid OSC packet: bad bundle";
    case LO_EINVALIDTIME:
      return "invalid OSC packet: bad time tag";
    default:
      return "invalid OSC packet: error " + std::to_string(code);
  }
}

// liblo's argument pointers are only 4-byte aligned, so values are copied out
// rather than read through the (8-byte aligned) lo_arg union.
template <class T>
T read_arg(const lo_arg* arg) {
  T value;
  std::memcpy(&value, arg, sizeof value);
  return value;
}

struct MessageDeleter {
  void operator()(lo_message m) const { lo_message_free(m); }
};
using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageDeleter>;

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
          return (v ? lo_message_add_true(m) : lo_message_add_false(m)) == 0;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return lo_message_add_int64(m, v) == 0;
        } else if constexpr (std::is_same_v<T, double>) {
          return lo_message_add_double(m, v) == 0;
        } else {
          static_assert(std::is_same_v<T, Blob>);
          lo_blob blob = lo_blob_new(static_cast<std::int32_t>(v.bytes.size()), v.bytes.data());
          if (!blob) return false;
          bool added = lo_message_add_blob(m, blob) == 0;
          lo_blob_free(blob);
          return added;
        }
      },
      value);
}

}  // namespace

common::Result<std::vector<std::uint8_t>, std::string> encode(const Message& message) {
  MessagePtr m(lo_message_new());
  if (!m) return common::err("osc encode: out of memory");
  for (const Value& value : message.args) {
    if (const Blob* blob = std::get_if<Blob>(&value); blob && blob->bytes.size() > INT32_MAX)
      return common::err("osc encode: blob too large");
    if (!add_value(m.get(), value)) return common::err("osc encode: argument not accepted");
  }
  std::size_t length = lo_message_length(m.get(), message.address.c_str());
  std::vector<std::uint8_t> packet(length);
  std::size_t written = length;
  if (!lo_message_serialise(m.get(), message.address.c_str(), packet.data(), &written))
    return common::err("osc encode: message could not be serialised");
  packet.resize(written);
  return packet;
}

common::Result<Message, std::string> decode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kBundleTag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
  if (size >= sizeof kBundleTag && std::memcmp(data, kBundleTag, sizeof kBundleTag) == 0)
    return common::err(std::string(kBundleRefused));
  if (size == 0) return common::err(codec_error_text(LO_ESIZE));

  // liblo reads from a buffer it may byte-swap in place; hand it a copy.
  std::vector<std::uint8_t> copy(data, data + size);
  int result = 0;
  MessagePtr m(lo_message_deserialise(copy.data(), copy.size(), &result));
  if (!m) return common::err(codec_error_text(result ? result : LO_EINVALIDARG));

  // The address is the packet's first padded string, which liblo validated.
  Message message;
  const char* address = reinterpret_cast<const char*>(data);
  message.address = common::sanitize_utf8(std::string_view(address, strnlen(address, size)));
  const char* types = lo_message_get_types(m.get());
  lo_arg** argv = lo_message_get_argv(m.get());
  int argc = lo_message_get_argc(m.get());
  message.args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    lo_arg* arg = argv[i];
    switch (types[i]) {
      case LO_INT32:
        message.args.emplace_back(read_arg<std::int32_t>(arg));
        break;
      case LO_FLOAT:
        message.args.emplace_back(read_arg<float>(arg));
        break;
      case LO_STRING:
      case LO_SYMBOL:
        message.args.emplace_back(common::sanitize_utf8(reinterpret_cast<const char*>(arg)));
        break;
      case LO_NIL:
        message.args.emplace_back(Nil{});
        break;
      case LO_TRUE:
        message.args.emplace_back(true);
        break;
      case LO_FALSE:
        message.args.emplace_back(false);
        break;
      case LO_INT64:
        message.args.emplace_back(read_arg<std::int64_t>(arg));
        break;
      case LO_DOUBLE:
        message.args.emplace_back(read_arg<double>(arg));
        break;
      case LO_BLOB: {
        auto blob = reinterpret_cast<lo_blob>(arg);
        auto bytes = static_cast<const std::uint8_t*>(lo_blob_dataptr(blob));
        message.args.emplace_back(Blob{{bytes, bytes + lo_blob_datasize(blob)}});
        break;
      }
      default:
        // Time tags, chars, colours, MIDI and infinitum have no place among
        // Kelvara's values and the connector never sends them.
        return common::err(std::string("invalid OSC packet: unsupported type tag '") + types[i] +
                           "'");
    }
  }
  return message;
}

}  // namespace osc::socket
