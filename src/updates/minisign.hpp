#pragma once

// minisign public keys and signatures, checked with libsodium.
//
// Kelvara accepts only prehashed signatures ("ED": Ed25519 over the BLAKE2b-512
// hash of the file), which minisign has made by default since 0.8; the legacy
// form ("Ed", over the whole file) is refused. The trusted comment is always
// checked: the global signature covers the signature and the comment.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace updates {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file ("untrusted comment: …" then the Base64 key line), given
// as Base64 of the whole file, as the application configuration holds it.
common::Result<PublicKey, std::string> read_public_key_base64(std::string_view base64_file);
// The public-key file's own text.
common::Result<PublicKey, std::string> read_public_key_file(std::string_view text);

// A ".minisig" file's text.
common::Result<Signature, std::string> read_signature(std::string_view text);

// Whether `signature` signs `message` with `key`; the reason when not.
common::Status<std::string> verify(const PublicKey& key, const Signature& signature,
                                   std::string_view message);

}  // namespace updates
