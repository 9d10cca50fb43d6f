#include "core/keys/key_formats.hpp"

#include <algorithm>
#include <array>
#include <new>

#include "core/keys/fips203_checks.hpp"
#include "core/keys/pem.hpp"
#include "platform/ct.hpp"
#include "platform/random.hpp"
#include "platform/wipe.hpp"
#include "primitives/base64.hpp"
#include "primitives/password_kdf.hpp"
#include "primitives/pkcs8_pbes2.hpp"
#include "primitives/pkix.hpp"

namespace velora::key_formats {

namespace {

namespace pbes2 = primitives::pbes2;
namespace pkix = primitives::pkix;

constexpr std::array<std::string_view, 3> kOids = {
    "2.16.840.1.101.3.4.4.1",
    "2.16.840.1.101.3.4.4.2",
    "2.16.840.1.101.3.4.4.3",
};

constexpr std::array<std::string_view, 3> kSpkiKeySize = {
    "SubjectPublicKeyInfo: an ML-KEM-512 public key is 800 bytes",
    "SubjectPublicKeyInfo: an ML-KEM-768 public key is 1184 bytes",
    "SubjectPublicKeyInfo: an ML-KEM-1024 public key is 1568 bytes",
};

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kMaxSaltBytes = 1024;
// A PKCS#8 ML-KEM key in the `both` form at ML-KEM-1024 is 3,262 bytes; with
// attributes and a public key a few more. Ciphertexts above this are refused
// before any key derivation.
constexpr std::size_t kMaxCiphertextBytes = 64 * 1024;

VeloraError bad(std::string_view m) { return VeloraError::KeySerialization(m); }

std::optional<mlkem::LevelIndex> level_of(std::string_view oid) {
    for (mlkem::LevelIndex i = 0; i < 3; ++i) {
        if (oid == kOids[i]) return i;
    }
    return std::nullopt;
}

// The refusals of an AlgorithmIdentifier that is not ML-KEM's, in the words
// of the structure that holds it.
struct AlgorithmRefusals {
    std::string_view unknown_oid;
    std::string_view parameters;
};

// The level of an ML-KEM AlgorithmIdentifier (its OID, parameters absent).
Result<mlkem::LevelIndex> ml_kem_algorithm(std::string_view oid, bool has_parameters,
                                           const AlgorithmRefusals& refusals) {
    const auto level = level_of(oid);
    if (!level) return fail(bad(refusals.unknown_oid));
    if (has_parameters) return fail(bad(refusals.parameters));
    return *level;
}

constexpr AlgorithmRefusals kSpkiAlgorithm = {
    "SubjectPublicKeyInfo: unknown algorithm OID (expected ML-KEM-512, -768 or -1024: "
    "2.16.840.1.101.3.4.4.1, .2 or .3)",
    "SubjectPublicKeyInfo: the ML-KEM AlgorithmIdentifier parameters must be absent",
};
constexpr AlgorithmRefusals kPkcs8Algorithm = {
    "PKCS#8 PrivateKeyInfo: unknown algorithm OID (expected ML-KEM-512, -768 or -1024: "
    "2.16.840.1.101.3.4.4.1, .2 or .3)",
    "PKCS#8 PrivateKeyInfo: the ML-KEM AlgorithmIdentifier parameters must be absent",
};

bool is_power_of_two(std::uint64_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// N * r * p <= max_work and r * p <= max_blocks, without overflow (n, r, p >= 1).
bool work_within(std::uint64_t n, std::uint64_t r, std::uint64_t p, std::uint64_t max_work, std::uint64_t max_blocks) {
    return r <= max_blocks && p <= max_blocks / r && n <= max_work / (r * p);
}

}  // namespace

std::uint64_t scrypt_memory(std::uint64_t n, std::uint64_t r, std::uint64_t p) noexcept {
    // N + 2p + 2 blocks of 128 * r bytes, saturating at 2^64 - 1.
    constexpr std::uint64_t kMax = UINT64_MAX;
    if (n > kMax - 2 || p > (kMax - 2 - n) / 2) return kMax;
    const std::uint64_t blocks = n + 2 * p + 2;
    if (r > kMax / 128 || blocks > kMax / (128 * r)) return kMax;
    return 128 * r * blocks;
}

namespace {

// Checks an scrypt parameter set, first failure wins: the shape (N a power
// of two above 1, r and p at least 1), RFC 7914's N < 2^(16*r), then the cost
// against the limits. `reading` tells which message to use on failure (a file
// read, or settings to write). Everything is computed without overflow and
// before any memory is allocated. RFC 7914's bound on p,
// p <= (2^32 - 1) * 32 / (128 * r), is implied by r * p <= 2^16.
Result<void> check_scrypt(std::uint64_t n, std::uint64_t r, std::uint64_t p, const ReadLimits& limits,
                          bool reading) {
    if (!is_power_of_two(n) || r == 0 || p == 0) {
        return fail(reading ? bad("PBES2: scrypt N must be a power of two above 1, and r and p at least 1")
                            : VeloraError::InvalidParameter(
                                  "scrypt N must be a power of two above 1, and r and p at least 1"));
    }
    // r >= 4: 2^(16*r) is above every 64-bit N.
    if (r < 4 && n >= (std::uint64_t{1} << (16 * r))) {
        return fail(bad(reading ? "PBES2: scrypt N must be below 2^(16*r) (RFC 7914)"
                                : "scrypt N must be below 2^(16*r) (RFC 7914)"));
    }
    if (scrypt_memory(n, r, p) > limits.max_scrypt_memory ||
        !work_within(n, r, p, limits.max_scrypt_work, limits.max_scrypt_blocks)) {
        return fail(reading ? bad("PBES2: scrypt cost exceeds the limit for reading keys (memory 128*r*(N+2p+2) "
                                  "at most 260 MiB, work N*r*p at most 2^22 and r*p at most 2^16)")
                            : VeloraError::InvalidParameter("scrypt cost too high (memory 128*r*(N+2p+2) at most "
                                                            "260 MiB, work N*r*p at most 2^22 and r*p at most 2^16)"));
    }
    return {};
}

// The AES key of PBES2 from the password, by the KDF the parameters name
// (EVP_KDF through password_kdf.hpp). The costs were checked before: only
// memory can fail.
void derive_key(const pbes2::Params& params, std::span<const std::uint8_t> password,
                SecretBytes<pbes2::kKeyBytes>& key) {
    const bool derived =
        params.kdf == pbes2::Kdf::Scrypt
            ? primitives::scrypt(password, params.salt, params.scrypt_n, static_cast<std::uint32_t>(params.scrypt_r),
                                 static_cast<std::uint32_t>(params.scrypt_p), key.span())
            : primitives::pbkdf2_hmac_sha256(password, params.salt, static_cast<std::uint32_t>(params.iterations),
                                             key.span());
    if (!derived) throw std::bad_alloc();
}

// Constant-time PKCS#7 unpadding of whole AES blocks: the length of the
// unpadded text, or nothing when the padding is malformed. Only the verdict
// and the resulting length leave the secret domain.
std::optional<std::size_t> unpad(std::span<const std::uint8_t> blocks) {
    const std::size_t n = blocks.size();
    const std::span<const std::uint8_t> last = blocks.last(pbes2::kBlockBytes);
    const std::uint32_t pad = last[pbes2::kBlockBytes - 1];
    // ok stays 0 when 1 <= pad <= 16 and the last pad bytes all equal pad.
    std::uint32_t bad_bits = ((pad - 1) >> 8) | ((16 - pad) >> 8);  // pad == 0 or pad > 16 sets high bits
    for (std::size_t i = 0; i < pbes2::kBlockBytes; ++i) {
        const std::uint32_t from_end = static_cast<std::uint32_t>(pbes2::kBlockBytes - i);  // 16 .. 1
        // in_pad = all ones when from_end <= pad
        const std::uint32_t in_pad = 0u - (((pad - from_end) >> 31) ^ 1u);
        bad_bits |= in_pad & (last[i] ^ pad);
    }
    std::uint8_t ok = ct::value_barrier(static_cast<std::uint8_t>(bad_bits == 0));
    ct::declassify(&ok, 1);  // the verdict: public (a wrong password is reported)
    if (ok == 0) return std::nullopt;
    std::uint32_t length_pad = pad;
    ct::declassify(&length_pad, sizeof length_pad);  // the plaintext length: its DER header states it anyway
    return n - length_pad;
}

}  // namespace

std::string_view oid_for(mlkem::LevelIndex level) noexcept { return kOids[level <= 2 ? level : 2]; }

// ---- public keys ------------------------------------------------------------------

std::vector<std::uint8_t> spki_encode(std::span<const std::uint8_t> ek, mlkem::LevelIndex level) {
    return pkix::encode_spki(oid_for(level), ek);
}

Result<PublicKeyBytes> spki_decode(std::span<const std::uint8_t> der, bool check) {
    auto spki = pkix::decode_spki(der);
    if (!spki) return fail(spki.error());
    const auto level = ml_kem_algorithm(spki->oid, spki->has_parameters, kSpkiAlgorithm);
    if (!level) return fail(level.error());
    if (spki->unused_bits != 0) return fail(bad("SubjectPublicKeyInfo: the BIT STRING has unused bits"));
    if (spki->key.size() != mlkem::ek_size(*level)) return fail(bad(kSpkiKeySize[*level]));
    if (check) {
        if (auto ok = keys::check_public_key(spki->key, *level); !ok) return fail(ok.error());
    }
    return PublicKeyBytes{std::move(spki->key), *level};
}

// ---- private keys -------------------------------------------------------------------

Result<SecretBuffer> pkcs8_encode(const PrivateKeyMaterial& key, mlkem_key::Form form) {
    if (form != mlkem_key::Form::Expanded && !key.has_seed()) {
        return fail(VeloraError::InvalidParameter(
            "this private key was loaded without its seed: only the expandedKey form can be written"));
    }
    const SecretBuffer inner = mlkem_key::encode(form, key.seed.span(), key.dk.span(), key.level);
    return pkix::encode_private_key_info(oid_for(key.level), inner.span());
}

namespace {

struct CheckedInfo {
    pkix::PrivateKeyInfo info;
    mlkem::LevelIndex level;
};

// The PrivateKeyInfo checks that need no key material: version, publicKey
// placement, OID, parameters.
Result<CheckedInfo> decode_info(std::span<const std::uint8_t> der) {
    auto info = pkix::decode_private_key_info(der);
    if (!info) return fail(info.error());
    if (info->version != 0 && info->version != 1) {
        return fail(bad("PKCS#8 PrivateKeyInfo: unsupported version (expected 0 for v1 or 1 for v2)"));
    }
    if (info->public_key && info->version != 1) {
        return fail(bad("PKCS#8 PrivateKeyInfo: a publicKey field requires version 1 (v2)"));
    }
    const auto level = ml_kem_algorithm(info->oid, info->has_parameters, kPkcs8Algorithm);
    if (!level) return fail(level.error());
    return CheckedInfo{std::move(*info), *level};
}

// The key inside a checked PrivateKeyInfo, with the import checks.
Result<PrivateKeyMaterial> material_from_info(const CheckedInfo& checked, bool check) {
    const mlkem::LevelIndex level = checked.level;
    auto inner = mlkem_key::decode(checked.info.private_key.span(), level);
    if (!inner) return fail(inner.error());
    Result<PrivateKeyMaterial> key = [&]() -> Result<PrivateKeyMaterial> {
        switch (inner->form) {
            case mlkem_key::Form::Seed: return keys::from_seed(inner->seed, level);
            case mlkem_key::Form::Expanded: return keys::from_expanded(inner->dk, level, check);
            case mlkem_key::Form::Both: return keys::from_seed_and_expanded(inner->seed, inner->dk, level);
        }
        return fail(bad("ML-KEM private key: unknown form"));
    }();
    if (!key) return key;
    if (checked.info.public_key) {
        if (checked.info.public_key_unused_bits != 0) {
            return fail(bad("PKCS#8 PrivateKeyInfo: the publicKey BIT STRING has unused bits"));
        }
        if (!std::ranges::equal(*checked.info.public_key, key->ek())) {
            return fail(bad("PKCS#8 PrivateKeyInfo: the publicKey field does not match the private key"));
        }
    }
    return key;
}

}  // namespace

Result<PrivateKeyMaterial> pkcs8_decode(std::span<const std::uint8_t> der, bool check) {
    auto info = decode_info(der);
    if (!info) return fail(info.error());
    return material_from_info(*info, check);
}

Result<PrivateKeyMaterial> pkcs8_decrypt_and_decode(std::span<const std::uint8_t> der,
                                                    std::span<const std::uint8_t> password,
                                                    const ReadLimits& limits, bool check) {
    auto plain = pkcs8_decrypt(der, password, limits);
    if (!plain) return fail(plain.error());
    // libcrypto's decoder branches on tags and lengths. The framing of the
    // decrypted PrivateKeyInfo is fixed by the level and form (its length is
    // public already), so it is shown to the constant-time checker as public
    // for that step, and the privateKey contents are marked secret again
    // before the key itself is read.
    ct::declassify(plain->data(), plain->size());
    auto info = decode_info(plain->span());
    // A plaintext that is not a PrivateKeyInfo is what a wrong password gives
    // when the padding happens to look right.
    if (!info) return fail(VeloraError::Decryption());
    ct::mark_secret(info->info.private_key.span());
    return material_from_info(*info, check);
}

// ---- encrypted private keys -----------------------------------------------------

Result<std::vector<std::uint8_t>> pkcs8_encrypt(std::span<const std::uint8_t> private_key_info,
                                                std::span<const std::uint8_t> password,
                                                const EncryptionSettings& settings) {
    const ReadLimits limits;
    pbes2::Params params;
    if (settings.kdf == Kdf::Scrypt) {
        if (auto ok = check_scrypt(settings.scrypt_n, settings.scrypt_r, settings.scrypt_p, limits, false); !ok) {
            return fail(ok.error());
        }
        params.kdf = pbes2::Kdf::Scrypt;
        params.scrypt_n = settings.scrypt_n;
        params.scrypt_r = settings.scrypt_r;
        params.scrypt_p = settings.scrypt_p;
    } else {
        if (settings.pbkdf2_iterations == 0 || settings.pbkdf2_iterations > limits.max_pbkdf2_iterations) {
            return fail(VeloraError::InvalidParameter("PBKDF2 iterations must be between 1 and 10,000,000"));
        }
        params.kdf = pbes2::Kdf::Pbkdf2HmacSha256;
        params.iterations = settings.pbkdf2_iterations;
    }
    params.salt.resize(kSaltBytes);
    if (!platform::fill_random(params.salt) || !platform::fill_random(params.iv)) return fail(VeloraError::Rng());

    SecretBytes<pbes2::kKeyBytes> key;
    derive_key(params, password, key);
    const auto ct = pbes2::aes256_cbc_encrypt(key.span(), params.iv, private_key_info);
    return pbes2::encode_encrypted_private_key_info(params, ct);
}

Result<SecretBuffer> pkcs8_decrypt(std::span<const std::uint8_t> der, std::span<const std::uint8_t> password,
                                   const ReadLimits& limits) {
    auto enc = pbes2::decode_encrypted_private_key_info(der);
    if (!enc) return fail(enc.error());
    const pbes2::Params& params = enc->params;
    if (params.salt.size() > kMaxSaltBytes) return fail(bad("PBES2: the salt is longer than 1 KiB"));
    if (params.key_length && *params.key_length != pbes2::kKeyBytes) {
        return fail(bad("PBES2: the keyLength must be 32 for aes256-CBC"));
    }
    if (params.kdf == pbes2::Kdf::Scrypt) {
        if (auto ok = check_scrypt(params.scrypt_n, params.scrypt_r, params.scrypt_p, limits, true); !ok) {
            return fail(ok.error());
        }
    } else if (params.iterations == 0 || params.iterations > limits.max_pbkdf2_iterations) {
        return fail(bad("PBES2: PBKDF2 iteration count outside the limit for reading keys (1 to 10,000,000)"));
    }
    const std::vector<std::uint8_t>& ct = enc->ciphertext;
    if (ct.empty() || ct.size() % pbes2::kBlockBytes != 0) {
        return fail(bad("EncryptedPrivateKeyInfo: the ciphertext is not a whole number of 16-byte AES blocks"));
    }
    if (ct.size() > kMaxCiphertextBytes) {
        return fail(bad("EncryptedPrivateKeyInfo: the ciphertext is too long for an ML-KEM private key"));
    }

    SecretBytes<pbes2::kKeyBytes> key;
    derive_key(params, password, key);
    // scrypt indexes its memory by data derived from the password by design
    // (RFC 7914, ROMix): the checker is shown the derived key as the secret.
    ct::mark_secret(key.span());

    SecretBuffer plain(ct.size());
    if (!pbes2::aes256_cbc_decrypt_blocks(key.span(), params.iv, ct, plain.span())) throw std::bad_alloc();
    const auto length = unpad(plain.span());
    if (!length) return fail(VeloraError::Decryption());
    SecretBuffer out = keys::copy_secret(plain.span().first(*length));
    return out;
}

Result<std::vector<std::uint8_t>> pkcs8_encrypt_any(std::span<const std::uint8_t> private_key_info,
                                                    std::span<const std::uint8_t> password,
                                                    const EncryptionSettings& settings) {
    if (auto info = pkix::decode_private_key_info(private_key_info); !info) return fail(info.error());
    return pkcs8_encrypt(private_key_info, password, settings);
}

Result<SecretBuffer> pkcs8_decrypt_any(std::span<const std::uint8_t> der, std::span<const std::uint8_t> password,
                                       const ReadLimits& limits) {
    auto plain = pkcs8_decrypt(der, password, limits);
    if (!plain) return fail(plain.error());
    // As in pkcs8_decrypt_and_decode: the framing is public (its length is),
    // so the decoder's branches on it are shown as public, and the whole
    // plaintext is marked secret again afterwards.
    ct::declassify(plain->data(), plain->size());
    const bool is_info = pkix::decode_private_key_info(plain->span()).has_value();
    ct::mark_secret(plain->span());
    if (!is_info) return fail(VeloraError::Decryption());
    return plain;
}

bool is_encrypted_private_key_info(std::span<const std::uint8_t> der) {
    // Told by the first field of the outer SEQUENCE: an EncryptedPrivateKeyInfo
    // opens with its AlgorithmIdentifier (a SEQUENCE), a PrivateKeyInfo with
    // its version (an INTEGER). Only the headers are looked at, so a damaged
    // file still goes to the reader that names its fault.
    if (der.size() < 2 || der[0] != 0x30) return false;
    std::size_t at = 2;
    if ((der[1] & 0x80) != 0) at += der[1] & 0x7F;
    return at < der.size() && der[at] == 0x30;
}

// ---- PEM --------------------------------------------------------------------------

namespace {

struct PemNames {
    std::string_view begin, end, missing, broken;
};

constexpr std::array<PemNames, 3> kPem = {{
    {"-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", "PEM: no PUBLIC KEY block found",
     "PEM: the PUBLIC KEY block is not canonical standard Base64"},
    {"-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----", "PEM: no PRIVATE KEY block found",
     "PEM: the PRIVATE KEY block is not canonical standard Base64"},
    {"-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----END ENCRYPTED PRIVATE KEY-----",
     "PEM: no ENCRYPTED PRIVATE KEY block found",
     "PEM: the ENCRYPTED PRIVATE KEY block is not canonical standard Base64"},
}};

const PemNames& names(PemLabel label) { return kPem[static_cast<std::size_t>(label)]; }

void wipe_string(std::string& s) { secure_wipe(s.data(), s.size()); }

}  // namespace

std::string pem_encode(PemLabel label, std::span<const std::uint8_t> der) {
    std::string body = primitives::base64_encode(der, primitives::Base64Alphabet::StandardPadded);
    std::string text = pem::armour(names(label).begin, body, names(label).end);
    wipe_string(body);
    return text;
}

Result<SecretBuffer> pem_decode(std::string_view text, PemLabel label) {
    const PemNames& n = names(label);
    auto body = pem::extract_pem_body(text, n.begin, n.end);
    if (!body) return fail(bad(n.missing));
    std::string compact = pem::unwrap_pem_body(*body);
    auto der = primitives::base64_decode(compact, primitives::Base64Alphabet::StandardPadded);
    wipe_string(compact);
    if (!der) return fail(bad(n.broken));
    SecretBuffer out = keys::copy_secret(*der);
    secure_wipe(der->data(), der->size());
    return out;
}

std::optional<PemLabel> pem_first_label(std::string_view text) noexcept {
    const std::size_t at = text.find("-----BEGIN ");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at);
    for (std::size_t i = 0; i < kPem.size(); ++i) {
        if (rest.starts_with(kPem[i].begin)) return static_cast<PemLabel>(i);
    }
    return std::nullopt;
}

}  // namespace velora::key_formats
