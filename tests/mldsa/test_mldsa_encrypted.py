"""Encrypted ML-DSA private keys (PKCS#8 EncryptedPrivateKeyInfo, PBES2), against two other implementations
and the ML-KEM keys' refusals.

- cryptography 51 reads the seed form we encrypt (scrypt and PBKDF2, DER and PEM, the default cost too) and
  writes encrypted keys (`BestAvailableEncryption`) that we read: the same key both ways.
- pycryptodome's PKCS#8 code (Crypto.IO.PKCS8, which knows no ML-DSA) decrypts every form we write to the
  privateKey of RFC 9881's examples, and encrypts them (scrypt, PBKDF2-HMAC-SHA256) for us to read.
- Hostile and damaged inputs, built by hand (tests/der.py), get the same error class and message as they
  do from `velora.PrivateKey`; a wrong password, a flipped byte, an empty password and settings out of bounds
  are refused.
"""

from __future__ import annotations

import base64
import random
import re

import pytest
from Crypto.IO import PKCS8
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import mldsa as crypto_mldsa

import der
from conftest import expect_exact, shared_vectors
from velora import DecryptionError, InvalidParameterError, KeySerializationError, PrivateKey
from velora.mldsa import MLDSAPrivateKey

LEVELS = (44, 65, 87)
FORMS = ("seed", "expanded", "both")
EXAMPLE_SEED = bytes(range(32))
OIDS = {44: "2.16.840.1.101.3.4.3.17", 65: "2.16.840.1.101.3.4.3.18", 87: "2.16.840.1.101.3.4.3.19"}
CRYPTO_CLASSES = {44: crypto_mldsa.MLDSA44PrivateKey, 65: crypto_mldsa.MLDSA65PrivateKey,
                  87: crypto_mldsa.MLDSA87PrivateKey}
CHEAP = {"scrypt_n": 2**10, "pbkdf2_iterations": 1000}
PW = b"correct horse battery staple"


def example_der(level: int, form: str) -> bytes:
    examples = shared_vectors("mldsa").parent.parent / "standards" / "mldsa" / "examples"
    text = (examples / f"ML-DSA-{level}-{form}.priv").read_text()
    body = re.search(r"-----BEGIN PRIVATE KEY-----(.*?)-----END", text, re.S)
    assert body is not None
    return base64.b64decode("".join(body.group(1).split()))


def pem_body(text: str) -> bytes:
    body = re.search(r"-----BEGIN ENCRYPTED PRIVATE KEY-----\n(.*?)-----END ENCRYPTED PRIVATE KEY-----\n\Z", text, re.S)
    assert body is not None, text[:60]
    lines = body.group(1).splitlines()
    assert all(len(line) == 64 for line in lines[:-1]) and 0 < len(lines[-1]) <= 64
    return base64.b64decode("".join(lines), validate=True)


# ---- round trips: every level, form, KDF and input type -------------------------------------------


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("kdf", ["scrypt", "pbkdf2"])
def test_round_trips_and_pycryptodome_decrypts_to_the_rfc_example(level, form, kdf):
    key = MLDSAPrivateKey.from_seed(EXAMPLE_SEED, level)
    data = key.to_der(form, bytearray(PW), kdf=kdf, **CHEAP)
    text = key.to_pem(form, memoryview(PW), kdf=kdf, **CHEAP)
    assert pem_body(text) != data  # a fresh salt and IV each time
    for loaded in (MLDSAPrivateKey.from_der(data, PW), MLDSAPrivateKey.from_pem(text, PW),
                   MLDSAPrivateKey.from_pem(text.encode(), bytearray(PW)), MLDSAPrivateKey.from_der(pem_body(text), PW)):
        assert loaded == key and loaded.seed == (None if form == "expanded" else EXAMPLE_SEED)
    # The oracle decrypts it without knowing ML-DSA: the privateKey of RFC 9881's example, under its OID.
    oid, inner, params = PKCS8.unwrap(data, PW)
    _, example_inner, _ = PKCS8.unwrap(example_der(level, form))
    assert (oid, inner, params) == (OIDS[level], example_inner, None)
    assert PKCS8.unwrap(pem_body(text), PW)[1] == example_inner


@pytest.mark.parametrize("protection", ["scryptAndAES256-CBC", "PBKDF2WithHMAC-SHA256AndAES256-CBC"])
@pytest.mark.parametrize("form", FORMS)
def test_pycryptodome_encrypts_every_form_for_us(protection, form):
    level = random.Random(form).choice(LEVELS)
    _, inner, _ = PKCS8.unwrap(example_der(level, form))
    cost = {"iteration_count": 2**10 if protection.startswith("scrypt") else 1000}
    data = PKCS8.wrap(inner, OIDS[level], PW, protection=protection, prot_params=cost, key_params=None)
    assert MLDSAPrivateKey.from_der(data, PW) == MLDSAPrivateKey.from_seed(EXAMPLE_SEED, level)
    with pytest.raises(DecryptionError):
        MLDSAPrivateKey.from_der(data, PW + b"!")


def test_a_key_without_its_seed_encrypts_its_expanded_form_only():
    key = MLDSAPrivateKey.from_expanded(MLDSAPrivateKey.from_seed(EXAMPLE_SEED, 65).expanded_bytes())
    assert MLDSAPrivateKey.from_der(key.to_der("expanded", PW, **CHEAP), PW) == key
    for form in ("seed", "both"):
        with pytest.raises(InvalidParameterError, match="without its seed"):
            key.to_der(form, PW, **CHEAP)  # type: ignore[arg-type]


def test_the_default_cost_is_scrypt_2_17_8_1_and_cryptography_reads_it():
    key = MLDSAPrivateKey.from_seed(EXAMPLE_SEED, 44)
    data = key.to_der(password=PW)
    assert MLDSAPrivateKey.from_der(data, PW) == key
    # scrypt-params as built by hand from RFC 7914's ASN.1, with the salt read from the file: no keyLength.
    oid = der.oid(der.SCRYPT)
    at = data.index(oid) + len(oid)
    salt = data[at + 4 : at + 20]
    assert data[at:].startswith(der.seq(der.octets(salt), der.integer(2**17), der.integer(8), der.integer(1)))
    theirs = serialization.load_der_private_key(data, PW)
    assert isinstance(theirs, crypto_mldsa.MLDSA44PrivateKey) and theirs.private_bytes_raw() == EXAMPLE_SEED


# ---- cryptography both ways ---------------------------------------------------------------------------


@pytest.mark.parametrize("level", LEVELS)
def test_cryptography_reads_ours_and_we_read_theirs(level):
    seed = random.Random(f"enc-{level}").randbytes(32)
    ours = MLDSAPrivateKey.from_seed(seed, level)
    theirs = CRYPTO_CLASSES[level].from_seed_bytes(seed)
    pkcs8 = serialization.PrivateFormat.PKCS8
    for kdf in ("scrypt", "pbkdf2"):
        loaded = serialization.load_der_private_key(ours.to_der("seed", PW, kdf=kdf, **CHEAP), PW)
        assert isinstance(loaded, CRYPTO_CLASSES[level]) and loaded.private_bytes_raw() == seed
        loaded = serialization.load_pem_private_key(ours.to_pem("seed", PW, kdf=kdf, **CHEAP).encode(), PW)
        assert loaded.public_key().public_bytes_raw() == ours.public_key().to_bytes()  # type: ignore[union-attr]
        with pytest.raises(ValueError):  # "Incorrect password", or a parse error when the padding happens to hold
            serialization.load_der_private_key(ours.to_der("seed", PW, kdf=kdf, **CHEAP), b"not it")
    encryption = serialization.BestAvailableEncryption(PW)
    der_bytes = theirs.private_bytes(serialization.Encoding.DER, pkcs8, encryption)
    pem_text = theirs.private_bytes(serialization.Encoding.PEM, pkcs8, encryption)
    assert pem_text.startswith(b"-----BEGIN ENCRYPTED PRIVATE KEY-----")
    assert MLDSAPrivateKey.from_der(der_bytes, PW) == ours == MLDSAPrivateKey.from_pem(pem_text, PW)
    assert MLDSAPrivateKey.from_pem(pem_text.decode(), PW).seed == seed
    with pytest.raises(DecryptionError):
        MLDSAPrivateKey.from_der(der_bytes, PW[:-1])
    # Their signature verifies with the key we read from their encrypted file, and the other way round.
    assert MLDSAPrivateKey.from_der(der_bytes, PW).public_key().verify(theirs.sign(b"m"), b"m")
    theirs.public_key().verify(MLDSAPrivateKey.from_der(der_bytes, PW).sign(b"m"), b"m")


# ---- refusals ----------------------------------------------------------------------------------------------

KEY = MLDSAPrivateKey.from_seed(EXAMPLE_SEED, 65)
MLKEM_KEY = PrivateKey.from_seed(bytes(range(64)), 768)
ENC = KEY.to_der("seed", PW, **CHEAP)

HOSTILE = {
    "scrypt N = 2^20 (1 GiB)": der.scrypt_epki(2**20, 8, 1),
    "scrypt p = 64": der.scrypt_epki(2**17, 8, 64),
    "scrypt N = 2^16, r = 1 (RFC 7914)": der.scrypt_epki(2**16, 1, 1),
    "scrypt N = 2, r = 2^20, p = 2": der.scrypt_epki(2, 2**20, 2),
    "scrypt N = 2, r = 1, p = 2^21": der.scrypt_epki(2, 1, 2**21),
    "scrypt N = 2^63, r = 2^32, p = 2^32": der.scrypt_epki(2**63, 2**32, 2**32),
    "scrypt N not a power of two": der.scrypt_epki(1000, 8, 1),
    "scrypt N = 1": der.scrypt_epki(1, 8, 1),
    "scrypt r = 0": der.scrypt_epki(2**10, 0, 1),
    "PBKDF2 10^8 iterations": der.pbkdf2_epki(10**8, der.seq(der.oid(der.HMAC_SHA256), der.null())),
    "PBKDF2 0 iterations": der.pbkdf2_epki(0, der.seq(der.oid(der.HMAC_SHA256), der.null())),
    "PBKDF2 with HMAC-SHA1": der.pbkdf2_epki(2048),
    "AES-128-CBC": der.scrypt_epki(2**10, 8, 1, cipher=der.AES128_CBC),
    "IV of 15 bytes": der.scrypt_epki(2**10, 8, 1, iv=bytes(15)),
    "ciphertext not whole blocks": der.scrypt_epki(2**10, 8, 1, ciphertext=bytes(95)),
    "ciphertext over 64 KiB": der.scrypt_epki(2**10, 8, 1, ciphertext=bytes(65552)),
    "garbage under a right-looking structure": der.scrypt_epki(2**10, 8, 1),
    "truncated": ENC[:-1],
    "extended": ENC + b"\x00",
}


def _outcome(load):
    try:
        load()
    except Exception as exc:
        return type(exc), str(exc)
    return None


@pytest.mark.parametrize("name", list(HOSTILE))
def test_hostile_and_damaged_files_are_refused_as_for_ml_kem_keys(name):
    data = HOSTILE[name]
    ours = _outcome(lambda: MLDSAPrivateKey.from_der(data, PW))
    assert ours is not None and ours[0] in (KeySerializationError, DecryptionError), ours
    assert ours == _outcome(lambda: PrivateKey.from_der(data, PW))
    text = "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + base64.encodebytes(data).decode() + "-----END ENCRYPTED PRIVATE KEY-----\n"
    assert _outcome(lambda: MLDSAPrivateKey.from_pem(text, PW)) == ours


def test_wrong_password_flipped_bytes_and_no_password():
    with pytest.raises(DecryptionError) as e:
        MLDSAPrivateKey.from_der(ENC, b"not it")
    expect_exact(e, DecryptionError, "wrong password or corrupted key")
    # PBES2 has no integrity check of its own: what catches a damaged file is the structure (a flip
    # before the ciphertext, or in the IV and first block), the padding (the last block), and the key's own
    # consistency. In the "both" form every bit of the plaintext is checked (the seed must regenerate the
    # expanded key), so every single flipped bit is refused.
    both = MLDSAPrivateKey.from_seed(EXAMPLE_SEED, 44).to_der("both", PW, kdf="pbkdf2", pbkdf2_iterations=1)
    for i in range(len(both)):
        damaged = bytearray(both)
        damaged[i] ^= 1 << (i % 8)
        with pytest.raises((KeySerializationError, DecryptionError)):
            MLDSAPrivateKey.from_der(bytes(damaged), PW)
    # In the seed form any 32 bytes are a key: a flip in the ciphertext block before the last one garbles
    # 16 seed bytes and flips one seed bit in the last block, and decrypts to another key, as it does for
    # an ML-KEM key in its seed form. Flips elsewhere are refused.
    ct_start = len(ENC) - 64  # 54 bytes of PrivateKeyInfo: four AES blocks
    for i in range(len(ENC)):
        damaged = bytearray(ENC)
        damaged[i] ^= 1 << (i % 8)
        if ct_start + 32 <= i < ct_start + 38:
            assert MLDSAPrivateKey.from_der(bytes(damaged), PW) != KEY
            continue
        with pytest.raises((KeySerializationError, DecryptionError)):
            MLDSAPrivateKey.from_der(bytes(damaged), PW)
    with pytest.raises(KeySerializationError) as e:
        MLDSAPrivateKey.from_der(ENC)
    expect_exact(e, KeySerializationError, "this private key is encrypted: a password is needed to load it")
    with pytest.raises(KeySerializationError, match="a password is needed"):
        MLDSAPrivateKey.from_pem(KEY.to_pem("seed", PW, **CHEAP))
    # A password given for a key that is not encrypted is not used (as for ML-KEM keys).
    assert MLDSAPrivateKey.from_der(KEY.to_der(), PW) == KEY == MLDSAPrivateKey.from_pem(KEY.to_pem(), PW)


def test_another_algorithms_encrypted_key_is_not_an_ml_dsa_key():
    with pytest.raises(KeySerializationError, match="not a DER ML-DSA private key"):
        MLDSAPrivateKey.from_der(MLKEM_KEY.to_der(password=PW, **CHEAP), PW)
    with pytest.raises(KeySerializationError, match="not a DER ML-DSA private key"):
        MLDSAPrivateKey.from_pem(MLKEM_KEY.to_pem(password=PW, **CHEAP), PW)
    with pytest.raises(KeySerializationError, match="not a DER ML-DSA private key"):
        MLDSAPrivateKey.from_der(KEY.to_pem("seed", PW, **CHEAP).encode(), PW)  # PEM is not DER


WRITE_REFUSALS = [
    ({"password": b""}, InvalidParameterError, "an empty password protects nothing: give a passphrase, or password=None"),
    ({"password": bytearray()}, InvalidParameterError,
     "an empty password protects nothing: give a passphrase, or password=None"),
    ({"password": PW, "scrypt_n": 2**21}, InvalidParameterError,
     "scrypt cost too high (memory 128*r*(N+2p+2) at most 260 MiB, work N*r*p at most 2^22 and r*p at most 2^16)"),
    ({"password": PW, "scrypt_r": 1}, KeySerializationError, "scrypt N must be below 2^(16*r) (RFC 7914)"),
    ({"password": PW, "scrypt_n": 1000}, InvalidParameterError,
     "scrypt N must be a power of two above 1, and r and p at least 1"),
    ({"password": PW, "scrypt_p": 0}, InvalidParameterError,
     "scrypt N must be a power of two above 1, and r and p at least 1"),
    ({"password": PW, "scrypt_n": 2**64}, InvalidParameterError, "'scrypt_n' must be an int from 0 to 18446744073709551615"),
    ({"password": PW, "scrypt_r": -1}, InvalidParameterError, "'scrypt_r' must be an int from 0 to 4294967295"),
    ({"password": PW, "kdf": "pbkdf2", "pbkdf2_iterations": 0}, InvalidParameterError,
     "PBKDF2 iterations must be between 1 and 10,000,000"),
    ({"password": PW, "kdf": "pbkdf2", "pbkdf2_iterations": 10_000_001}, InvalidParameterError,
     "PBKDF2 iterations must be between 1 and 10,000,000"),
    ({"password": PW, "kdf": "argon2id"}, InvalidParameterError, "unknown key derivation: expected 'scrypt' or 'pbkdf2'"),
]


@pytest.mark.parametrize("kwargs,cls,message", WRITE_REFUSALS, ids=[str(sorted(c[0].items()))[:60] for c in WRITE_REFUSALS])
def test_write_settings_are_refused_as_for_ml_kem_keys(kwargs, cls, message):
    for write in (KEY.to_der, KEY.to_pem, MLKEM_KEY.to_der, MLKEM_KEY.to_pem):
        with pytest.raises(cls) as e:
            write(**kwargs)
        expect_exact(e, cls, message)


def test_argument_types():
    with pytest.raises(TypeError):
        KEY.to_der(password="pw")  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        MLDSAPrivateKey.from_der(ENC, "pw")  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        KEY.to_der(password=PW, scrypt_n=2.0**10)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        KEY.to_der(password=PW, kdf=None)  # type: ignore[arg-type]
