// Encrypted PKCS#8 for a PrivateKeyInfo of any algorithm: the PBES2 code of
// the ML-KEM keys (key_formats.hpp: scrypt or PBKDF2-HMAC-SHA256, AES-256-CBC,
// the same settings, cost limits and refusals) on DER the caller brings. The
// Python ML-DSA keys encrypt their RFC 9881 PrivateKeyInfo with it and check
// what they decrypt themselves.

#include "bindings/native/args.hpp"
#include "bindings/native/native.hpp"
#include "core/keys/key_formats.hpp"

namespace velora::bindings {

namespace {

namespace kf = key_formats;

constexpr std::string_view kWrongPassword = "wrong password or corrupted key";
constexpr std::string_view kPasswordNeeded = "this private key is encrypted: a password is needed to load it";

// `fallback` when omitted, else an int from 0 to `max` (InvalidParameterError
// when out of range), as the ML-KEM keys read their cost settings.
bool arg_cost(PyObject* obj, const char* name, std::uint64_t fallback, std::uint64_t max, std::uint64_t* out) {
    if (obj == nullptr) {
        *out = fallback;
        return true;
    }
    return arg_uint(obj, name, max, out, invalid_parameter_error_type);
}

bool arg_flag(PyObject* obj, bool* out) {
    if (obj == nullptr) {
        *out = false;
        return true;
    }
    const int v = PyObject_IsTrue(obj);
    if (v < 0) return false;
    *out = v == 1;
    return true;
}

// pkcs8_encrypt(private_key_info, password, pem=False, kdf="scrypt", scrypt_n=2**17,
//               scrypt_r=8, scrypt_p=1, pbkdf2_iterations=600000)
PyObject* pkcs8_encrypt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const char* const names[] = {"private_key_info", "password", "pem",      "kdf",
                                            "scrypt_n",         "scrypt_r", "scrypt_p", "pbkdf2_iterations"};
        PyObject* a[8];
        BufferArg info, password;
        std::string_view kdf_name = "scrypt";
        PyRef kdf_storage;
        bool pem = false;
        const kf::EncryptionSettings defaults;
        std::uint64_t n = 0, r = 0, p = 0, iterations = 0;
        if (!parse_args({"pkcs8_encrypt", names, 2}, args, nargs, kwnames, a) ||
            !info.parse(a[0], "private_key_info") || !password.parse(a[1], "password") || !arg_flag(a[2], &pem) ||
            (a[3] != nullptr && !arg_str(a[3], "kdf", &kdf_name, kdf_storage)) ||
            !arg_cost(a[4], "scrypt_n", defaults.scrypt_n, UINT64_MAX, &n) ||
            !arg_cost(a[5], "scrypt_r", defaults.scrypt_r, UINT32_MAX, &r) ||
            !arg_cost(a[6], "scrypt_p", defaults.scrypt_p, UINT32_MAX, &p) ||
            !arg_cost(a[7], "pbkdf2_iterations", defaults.pbkdf2_iterations, UINT32_MAX, &iterations)) {
            return nullptr;
        }
        kf::EncryptionSettings settings;
        if (kdf_name == "scrypt") {
            settings.kdf = kf::Kdf::Scrypt;
        } else if (kdf_name == "pbkdf2") {
            settings.kdf = kf::Kdf::Pbkdf2HmacSha256;
        } else {
            return set_error(invalid_parameter_error_type(), "unknown key derivation: expected 'scrypt' or 'pbkdf2'");
        }
        settings.scrypt_n = n;
        settings.scrypt_r = static_cast<std::uint32_t>(r);
        settings.scrypt_p = static_cast<std::uint32_t>(p);
        settings.pbkdf2_iterations = static_cast<std::uint32_t>(iterations);
        auto encrypted = without_gil([&] { return kf::pkcs8_encrypt_any(info.span(), password.span(), settings); });
        if (!encrypted) return raise_core_error(encrypted.error(), kWrongPassword);
        if (!pem) return to_bytes(*encrypted);
        return to_str(kf::pem_encode(kf::PemLabel::EncryptedPrivateKey, *encrypted));
    });
}

// pkcs8_decrypt(data, password=None): the PrivateKeyInfo DER inside an
// EncryptedPrivateKeyInfo (DER bytes, or PEM text: str, or bytes with a BEGIN line).
PyObject* pkcs8_decrypt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static const char* const names[] = {"data", "password"};
        PyObject* a[2];
        BufferArg buffer, password;
        std::string_view text;
        PyRef text_storage;
        if (!parse_args({"pkcs8_decrypt", names, 1}, args, nargs, kwnames, a)) return nullptr;
        const bool is_str = PyUnicode_Check(a[0]);
        if (is_str ? !arg_str(a[0], "data", &text, text_storage) : !buffer.parse(a[0], "data")) return nullptr;
        const bool given = a[1] != nullptr && a[1] != Py_None;
        if (given && !password.parse(a[1], "password")) return nullptr;
        if (!is_str) {
            const auto b = buffer.span();
            text = {reinterpret_cast<const char*>(b.data()), b.size()};
        }
        if (!given) return set_error(key_serialization_error_type(), kPasswordNeeded);
        SecretBuffer decoded;
        std::span<const std::uint8_t> der = {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
        if (is_str || text.find("-----BEGIN ") != std::string_view::npos) {
            auto body = kf::pem_decode(text, kf::PemLabel::EncryptedPrivateKey);
            if (!body) return raise_core_error(body.error(), kWrongPassword);
            decoded = std::move(*body);
            der = decoded.span();
        }
        auto plain = without_gil([&] { return kf::pkcs8_decrypt_any(der, password.span(), kf::ReadLimits{}); });
        if (!plain) return raise_core_error(plain.error(), kWrongPassword);
        return to_bytes(plain->span());
    });
}

PyMethodDef kPkcs8Methods[] = {
    {"pkcs8_encrypt", VELORA_FASTCALL(pkcs8_encrypt), METH_FASTCALL | METH_KEYWORDS,
     "pkcs8_encrypt(private_key_info, password, pem=False, kdf='scrypt', scrypt_n=131072, scrypt_r=8, scrypt_p=1, "
     "pbkdf2_iterations=600000)\n--\n\n"
     "A PKCS#8 PrivateKeyInfo (DER, any algorithm) as an EncryptedPrivateKeyInfo: PBES2 with scrypt or "
     "PBKDF2-HMAC-SHA256 and AES-256-CBC; DER bytes, or PEM str (\"ENCRYPTED PRIVATE KEY\")."},
    {"pkcs8_decrypt", VELORA_FASTCALL(pkcs8_decrypt), METH_FASTCALL | METH_KEYWORDS,
     "pkcs8_decrypt(data, password=None)\n--\n\n"
     "The PrivateKeyInfo DER inside an EncryptedPrivateKeyInfo (DER bytes or PEM text)."},
};

}  // namespace

extern const FunctionTable kPkcs8Functions;  // registered in module.cpp
constinit const FunctionTable kPkcs8Functions{kPkcs8Methods};

}  // namespace velora::bindings
