// Answers of the client authentication plugins: SHA-256 scramble, RSA-OAEP
// password encryption (libcrypto), Ed25519 signature (libsodium).
#include "mysql/protocol/MySqlAuthRud.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mysql/protocol/MySqlErrorsRud.h"
#include "platform/Format.h"

namespace vl {

namespace {

// The first %s takes the plugin name and the second the reason, either kBadPublicKey or
// kPasswordTooLong.
constexpr char16_t kPluginError[] = u"Authentication plugin '%s' reported error: %s";
constexpr char16_t kBadPublicKey[] = u"The server's public key could not be read.";
constexpr char16_t kPasswordTooLong[] = u"The password is too long for the server's public key.";

TSha256Digest Sha256(std::span<const std::uint8_t> data) {
  TSha256Digest digest;
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Starts from the table text of code 2061 and then replaces the message, so the caller sees the
// plugin and the reason while ErrorCode stays 2061.
[[noreturn]] void PluginError(std::string_view plugin, const char16_t* reason) {
  EMySqlException e(CR_AUTH_PLUGIN_ERR);
  e.SetMessage(Format(kPluginError, {plugin, reason}));
  throw e;
}

// Scalar a: the first half of SHA512(password), clamped; prefix: the second half.
void ExpandPassword(std::string_view password, std::uint8_t az[64]) {
  crypto_hash_sha512(az, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  // Clamping clears the three low bits of byte 0, clears the top bit of byte 31 and sets bit 6.
  // Bytes 32..63, the prefix, are left as hashed.
  az[0] &= 248;
  az[31] &= 63;
  az[31] |= 64;
}

// The scalar mod L of a 32-byte little-endian value.
void ReduceScalar(const std::uint8_t in[32], std::uint8_t out[32]) {
  // The reduce call reads 64 bytes, so the 32-byte value is zero-extended. Since the base point
  // has order L, reducing leaves a*B unchanged.
  std::uint8_t wide[64] = {};
  std::memcpy(wide, in, 32);
  crypto_core_ed25519_scalar_reduce(out, wide);
}

void EnsureSodium() {
  // The function-local static runs sodium_init once per process, even under concurrent first
  // calls; its result is not checked.
  static const int ready = sodium_init();
  (void)ready;
}

}  // namespace

TSha256Digest ScrambleSha256(std::string_view password, std::span<const std::uint8_t> nonce) {
  const TSha256Digest stage1 = Sha256(AsBytes(password));
  const TSha256Digest stage2 = Sha256(stage1);
  // Builds key = SHA256(stage2 || nonce); with a 20-byte nonce, joined is 52 bytes.
  std::vector<std::uint8_t> joined(stage2.begin(), stage2.end());
  joined.insert(joined.end(), nonce.begin(), nonce.end());
  const TSha256Digest key = Sha256(joined);
  TSha256Digest result;
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = stage1[i] ^ key[i];
  return result;
}

Bytes EncryptPassword(std::string_view password, std::span<const std::uint8_t> nonce, std::string_view publicKeyPem,
                      std::string_view plugin) {
  Bytes plain(password.begin(), password.end());
  // The zero is part of the plaintext, so "abc" encrypts 4 bytes.
  plain.push_back(0);
  if (!nonce.empty())
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] ^= nonce[i % nonce.size()];

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.data(), int(publicKeyPem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  // A PEM that does not parse, or that holds a non-RSA key, fails here with CR_AUTH_PLUGIN_ERR.
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) PluginError(plugin, kBadPublicKey);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  &EVP_PKEY_CTX_free);
  std::size_t length = 0;
  // This first encrypt call, with a null output, only reports the buffer size needed. Any failure
  // up to this point is reported as an unreadable key.
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &length, plain.data(), plain.size()) <= 0)
    PluginError(plugin, kBadPublicKey);
  Bytes encrypted(length);
  // Only this call encrypts. OAEP caps the plaintext below the key size, so a failure here is
  // reported as a password too long for the key.
  if (EVP_PKEY_encrypt(ctx.get(), encrypted.data(), &length, plain.data(), plain.size()) <= 0)
    PluginError(plugin, kPasswordTooLong);
  // The size reported earlier is an upper bound; length now holds the bytes actually written.
  encrypted.resize(length);
  OPENSSL_cleanse(plain.data(), plain.size());
  return encrypted;
}

std::array<std::uint8_t, 32> Ed25519PublicKey(std::string_view password) {
  EnsureSodium();
  std::uint8_t az[64];
  ExpandPassword(password, az);
  std::uint8_t a[32];
  ReduceScalar(az, a);
  std::array<std::uint8_t, 32> publicKey;
  // Uses noclamp because a is already clamped and reduced, and must not be clamped a second time.
  crypto_scalarmult_ed25519_base_noclamp(publicKey.data(), a);
  sodium_memzero(az, sizeof az);
  return publicKey;
}

std::array<std::uint8_t, 64> SignEd25519(std::string_view password, std::span<const std::uint8_t> nonce) {
  EnsureSodium();
  std::uint8_t az[64];
  ExpandPassword(password, az);
  std::uint8_t a[32];
  ReduceScalar(az, a);
  std::uint8_t publicKey[32];
  // Computes A = a*B here because the challenge hash below needs it.
  crypto_scalarmult_ed25519_base_noclamp(publicKey, a);

  // r = SHA512(prefix || message) mod L; R = r * B.
  std::uint8_t digest[64];
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  // The prefix is bytes 32..63 of the SHA-512 expansion, and the signed message is the nonce.
  crypto_hash_sha512_update(&state, az + 32, 32);
  crypto_hash_sha512_update(&state, nonce.data(), nonce.size());
  crypto_hash_sha512_final(&state, digest);
  std::uint8_t r[32];
  crypto_core_ed25519_scalar_reduce(r, digest);
  std::array<std::uint8_t, 64> signature;
  // R fills the first 32 bytes of the signature; S goes into the last 32.
  crypto_scalarmult_ed25519_base_noclamp(signature.data(), r);

  // h = SHA512(R || A || message) mod L; S = (h * a + r) mod L.
  crypto_hash_sha512_init(&state);
  crypto_hash_sha512_update(&state, signature.data(), 32);
  crypto_hash_sha512_update(&state, publicKey, 32);
  crypto_hash_sha512_update(&state, nonce.data(), nonce.size());
  crypto_hash_sha512_final(&state, digest);
  std::uint8_t h[32], ha[32];
  crypto_core_ed25519_scalar_reduce(h, digest);
  crypto_core_ed25519_scalar_mul(ha, h, a);
  crypto_core_ed25519_scalar_add(signature.data() + 32, ha, r);
  sodium_memzero(az, sizeof az);
  sodium_memzero(a, sizeof a);
  sodium_memzero(r, sizeof r);
  return signature;
}

}  // namespace vl
