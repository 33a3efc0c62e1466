// Unit MySqlAuthRud: the answers of the client authentication plugins — the
// SHA-256 scramble of caching_sha2_password, the password encrypted with the
// server's RSA key (caching_sha2_password and sha256_password), and the
// Ed25519 signature of MariaDB's client_ed25519 — as pure functions of the
// password and the server's nonce.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Text.h"

namespace vl {

// Plugin names as the server sends them.
constexpr char kNativePasswordPlugin[] = "mysql_native_password";
constexpr char kOldPasswordPlugin[] = "mysql_old_password";
constexpr char kCachingSha2Plugin[] = "caching_sha2_password";
constexpr char kSha256Plugin[] = "sha256_password";
constexpr char kEd25519Plugin[] = "client_ed25519";
constexpr char kClearPasswordPlugin[] = "mysql_clear_password";

// Capability flag of the plugin exchange (upper half of the flags).
constexpr std::uint32_t CLIENT_PLUGIN_AUTH = 0x80000;

// Client errors of the plugin exchange.
constexpr std::int32_t CR_AUTH_PLUGIN_CANNOT_LOAD = 2059;
constexpr std::int32_t CR_AUTH_PLUGIN_ERR = 2061;

using TSha256Digest = std::array<std::uint8_t, 32>;

// SHA256(password) XOR SHA256(SHA256(SHA256(password)) + nonce).
TSha256Digest ScrambleSha256(std::string_view password, std::span<const std::uint8_t> nonce);

// The password with its terminating zero, XORed with the nonce (repeated) and
// encrypted with RSA-OAEP under the PEM public key. Raises
// EMySqlException CR_AUTH_PLUGIN_ERR when the key cannot be read or the
// password is too long for it.
Bytes EncryptPassword(std::string_view password, std::span<const std::uint8_t> nonce, std::string_view publicKeyPem,
                      std::string_view plugin);

// MariaDB's client_ed25519 answer: the Ed25519 signature of the nonce with the
// key whose SHA-512 expansion is SHA512(password).
std::array<std::uint8_t, 64> SignEd25519(std::string_view password, std::span<const std::uint8_t> nonce);

// The public key that SignEd25519 signs for (what the server stores).
std::array<std::uint8_t, 32> Ed25519PublicKey(std::string_view password);

}  // namespace vl
