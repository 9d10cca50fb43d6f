"""RFC 9935 key formats: the published examples, the bad keys, strict DER, encrypted PKCS#8,
the FIPS 203 checks, and what `openssl asn1parse` reads in every structure written here."""

from __future__ import annotations

import base64
import gzip
import re
import shutil
import subprocess

import pytest

import der
import velora
from conftest import expect_exact, shared_vectors
from velora import DecryptionError, InvalidParameterError, KeySerializationError, PrivateKey, PublicKey

SEED = bytes(range(64))
LOW = {"scrypt_n": 2**10}  # a cheap scrypt cost for the tests; one test writes the default


def pem_der(text: str) -> bytes:
    body = re.search(r"-----BEGIN [A-Z ]+-----(.*?)-----END", text, re.S)
    assert body
    return base64.b64decode("".join(body.group(1).split()))


@pytest.fixture(scope="module")
def rfc():
    return shared_vectors("rfc9935")


# ---- the RFC 9935 examples ------------------------------------------------------------


@pytest.mark.parametrize("n", [512, 768, 1024])
def test_rfc9935_examples_load_to_one_key_and_write_back_byte_for_byte(rfc, n):
    pub_text = (rfc / f"ML-KEM-{n}.pub").read_text()
    public = velora.load_public_key(pub_text)
    assert public.level == velora.as_level(n)
    keys = {}
    for form in ("seed", "expanded", "both"):
        text = (rfc / f"ML-KEM-{n}-{form}.priv").read_text()
        keys[form] = velora.load_private_key(text)
        assert keys[form].public_key() == public
        assert keys[form].to_der(form) == pem_der(text)  # DER writer matches the published file
        assert keys[form].to_pem(form) == text.replace("\r\n", "\n")
    assert keys["seed"] == keys["expanded"] == keys["both"]
    assert keys["seed"].seed == SEED and keys["expanded"].seed is None
    assert public.to_der() == pem_der(pub_text) and public.to_pem() == pub_text
    # The SPKI inside the example certificate is the same key.
    cert = pem_der((rfc / f"ML-KEM-{n}.crt").read_text())
    assert public.to_der() in cert


BAD = {
    1: "ML-KEM-512 private key: the seed and the expandedKey do not match (the seed does not regenerate the key)",
    2: "ML-KEM-512 private key fails the pairwise consistency check (its secret part does not match its public key)",
    3: "ML-KEM-512 private key fails the FIPS 203 hash check (the H(ek) it stores does not match its public key)",
    4: "ML-KEM-512 private key: the seed and the expandedKey do not match (the seed does not regenerate the key)",
}


@pytest.mark.parametrize("i", sorted(BAD))
def test_rfc9935_bad_keys_are_rejected(rfc, i):
    text = (rfc / f"bad-ML-KEM-512-{i}.priv").read_text()
    with pytest.raises(KeySerializationError) as e:
        velora.load_private_key(text)
    expect_exact(e, KeySerializationError, BAD[i])


def test_expanded_key_checks_can_be_switched_off(rfc):
    # Bad key 3 has only a wrong H(ek): without the checks it loads, as the raw functions would take it.
    key = velora.load_private_key((rfc / "bad-ML-KEM-512-3.priv").read_text(), check=False)
    assert not velora.fips203_hash_check(key.to_bytes(), 512)


# ---- FIPS 203 checks -----------------------------------------------------------------------


def test_every_unreduced_cctv_key_fails_the_modulus_check():
    folder = shared_vectors("cctv") / "modulus"
    total = 0
    for n in (512, 768, 1024):
        for line in gzip.open(folder / f"ML-KEM-{n}.txt.gz", "rt"):
            ek = bytes.fromhex(line.strip())
            total += 1
            assert not velora.fips203_modulus_check(ek, n)
            with pytest.raises(KeySerializationError, match="fails the FIPS 203 modulus check"):
                PublicKey.from_bytes(ek, n)
            with pytest.raises(KeySerializationError, match="fails the FIPS 203 modulus check"):
                PublicKey.from_der(der.spki(n, ek))
            # The raw function keeps its documented no-check behaviour.
            assert len(velora.encapsulate(ek, velora.as_level(n))[0]) > 0
    assert total == 2595


def test_checks_pass_on_real_keys_and_fail_on_one_flipped_bit(level):
    key = PrivateKey.generate(level.value)
    ek, dk = key.public_key().to_bytes(), key.to_bytes()
    assert velora.fips203_modulus_check(ek, level.value) and velora.fips203_hash_check(dk, level.value)
    bad_hash = bytearray(dk)
    bad_hash[768 * (level.value // 256) + 32] ^= 1
    assert not velora.fips203_hash_check(bad_hash, level.value)
    assert not velora.fips203_modulus_check(ek[:-1], level.value)  # wrong size fails too
    # A coefficient of 4095 in the first 12-bit field.
    unreduced = b"\xff\x0f" + ek[2:]
    assert not velora.fips203_modulus_check(unreduced, level.value)


# ---- strict DER: the table of malformed inputs -----------------------------------------------

KEY = PrivateKey.from_seed(SEED, 768)
EK = KEY.public_key().to_bytes()
SPKI = KEY.public_key().to_der()
P8 = KEY.to_der("seed")
ENC = KEY.to_der("seed", b"pw", **LOW)
SEED_CHOICE = b"\x80\x40" + SEED
UNREDUCED = b"\xff\x0f" + EK[2:]

MODULUS = "ML-KEM-768 public key fails the FIPS 203 modulus check (a coefficient is not reduced modulo q = 3329)"
OID_ERR = ": unknown algorithm OID (expected ML-KEM-512, -768 or -1024: 2.16.840.1.101.3.4.4.1, .2 or .3)"
PKI = "PKCS#8 PrivateKeyInfo: "
EPKI = "EncryptedPrivateKeyInfo: "

MALFORMED_PUBLIC = [
    ("empty", b"", "SubjectPublicKeyInfo: empty input"),
    ("truncated", SPKI[:-1], "SubjectPublicKeyInfo: truncated (its DER length runs past the end of the input)"),
    ("extended", SPKI + b"\x00", "SubjectPublicKeyInfo: trailing data after the structure"),
    ("non-minimal length", b"\x30\x83\x00" + SPKI[2:], "SubjectPublicKeyInfo: not DER (BER or non-minimal encoding)"),
    ("wrong OID", der.seq(der.seq(der.oid("2.16.840.1.101.3.4.4.4")), der.bits(EK)), "SubjectPublicKeyInfo" + OID_ERR),
    ("NULL parameters", der.spki(768, EK, der.null()),
     "SubjectPublicKeyInfo: the ML-KEM AlgorithmIdentifier parameters must be absent"),
    ("unused bits", der.spki(768, EK, unused=1), "SubjectPublicKeyInfo: the BIT STRING has unused bits"),
    ("key of the wrong level", der.spki(512, EK), "SubjectPublicKeyInfo: an ML-KEM-512 public key is 800 bytes"),
    ("not a SEQUENCE", b"\x04\x02ab",
     "SubjectPublicKeyInfo: malformed (expected SEQUENCE { AlgorithmIdentifier, BIT STRING })"),
    ("unreduced key", der.spki(768, UNREDUCED), MODULUS),
]


@pytest.mark.parametrize("data,message", [c[1:] for c in MALFORMED_PUBLIC], ids=[c[0] for c in MALFORMED_PUBLIC])
def test_malformed_public_keys(data, message):
    with pytest.raises(KeySerializationError) as e:
        PublicKey.from_der(data)
    expect_exact(e, KeySerializationError, message)


DK = KEY.to_bytes()
BOTH_OTHER = b"\x30\x82\x09\xa6" + der.octets(bytes(64)) + der.octets(DK)
MALFORMED_PRIVATE = [
    ("empty", b"", PKI + "empty input"),
    ("truncated", P8[:-1], PKI + "truncated (its DER length runs past the end of the input)"),
    ("extended", P8 + b"\x00", PKI + "trailing data after the structure"),
    ("indefinite length", b"\x30\x80" + P8[2:] + b"\x00\x00", PKI + "not DER (BER or non-minimal encoding)"),
    ("wrong OID", der.seq(der.integer(0), der.seq(der.oid("1.2.3.4")), der.octets(SEED_CHOICE)), PKI + OID_ERR[2:]),
    ("version 2", der.pkcs8(768, SEED_CHOICE, version=2), PKI + "unsupported version (expected 0 for v1 or 1 for v2)"),
    ("publicKey in v1", der.pkcs8(768, SEED_CHOICE, extra=der.tlv(0x81, b"\x00" + EK)),
     PKI + "a publicKey field requires version 1 (v2)"),
    ("publicKey that does not match", der.pkcs8(768, SEED_CHOICE, version=1, extra=der.tlv(0x81, b"\x00" + UNREDUCED)),
     PKI + "the publicKey field does not match the private key"),
    ("NULL parameters", der.pkcs8(768, SEED_CHOICE, params=der.null()),
     PKI + "the ML-KEM AlgorithmIdentifier parameters must be absent"),
    ("seed of 63 bytes", der.pkcs8(768, b"\x80\x3f" + SEED[:63]), "ML-KEM private key: the seed is 64 bytes"),
    ("expandedKey of the wrong level", der.pkcs8(512, der.octets(DK)),
     "ML-KEM private key: an ML-KEM-512 expandedKey is 1632 bytes"),
    ("unknown CHOICE tag", der.pkcs8(768, b"\x81\x40" + SEED),
     "ML-KEM private key: unknown form (expected seed [0], expandedKey OCTET STRING or both SEQUENCE)"),
    ("non-minimal seed length", der.pkcs8(768, b"\x80\x81\x40" + SEED),
     "ML-KEM private key: non-minimal length encoding (not DER)"),
    ("trailing byte after the CHOICE", der.pkcs8(768, SEED_CHOICE + b"\x00"),
     "ML-KEM private key: trailing data after the key"),
    ("truncated CHOICE", der.pkcs8(768, SEED_CHOICE[:-1]), "ML-KEM private key: truncated"),
    ("inconsistent both", der.pkcs8(768, BOTH_OTHER),
     "ML-KEM-768 private key: the seed and the expandedKey do not match (the seed does not regenerate the key)"),
]


@pytest.mark.parametrize("data,message", [c[1:] for c in MALFORMED_PRIVATE], ids=[c[0] for c in MALFORMED_PRIVATE])
def test_malformed_private_keys(data, message):
    with pytest.raises(KeySerializationError) as e:
        PrivateKey.from_der(data)
    expect_exact(e, KeySerializationError, message)


def test_v2_key_with_matching_public_key_and_attributes_loads():
    attrs = der.tlv(0xA0, der.seq(der.oid("1.2.840.113549.1.9.20"), der.tlv(0x31, der.tlv(0x1E, b"\x00k"))))
    data = der.pkcs8(768, SEED_CHOICE, version=1, extra=attrs + der.tlv(0x81, b"\x00" + EK))
    assert PrivateKey.from_der(data) == KEY


COST = ("PBES2: scrypt cost exceeds the limit for reading keys (memory 128*r*(N+2p+2) at most 260 MiB, "
        "work N*r*p at most 2^22 and r*p at most 2^16)")
RFC7914 = "PBES2: scrypt N must be below 2^(16*r) (RFC 7914)"
IV = "PBES2: the aes256-CBC IV must be a 16-byte OCTET STRING"
MALFORMED_ENCRYPTED = [
    ("truncated", ENC[:-1], KeySerializationError, EPKI + "truncated (its DER length runs past the end of the input)"),
    ("extended", ENC + b"\x00", KeySerializationError, EPKI + "trailing data after the structure"),
    ("scrypt N = 2^20 (1 GiB)", der.scrypt_epki(2**20, 8, 1), KeySerializationError, COST),
    ("scrypt p = 64", der.scrypt_epki(2**17, 8, 64), KeySerializationError, COST),
    # Hostile costs: N >= 2^(16*r) (libcrypto refuses it: was an empty MemoryError), and memory or work in r and p.
    ("scrypt N = 2^16, r = 1", der.scrypt_epki(2**16, 1, 1), KeySerializationError, RFC7914),
    ("scrypt N = 2, r = 2^20, p = 2 (1 GiB)", der.scrypt_epki(2, 2**20, 2), KeySerializationError, COST),
    ("scrypt N = 2, r = 1, p = 2^21 (512 MiB)", der.scrypt_epki(2, 1, 2**21), KeySerializationError, COST),
    ("aes256-CBC IV of 17 bytes", der.scrypt_epki(2**10, 8, 1, iv=bytes(17)), KeySerializationError, IV),
    ("aes256-CBC IV of 15 bytes", der.scrypt_epki(2**10, 8, 1, iv=bytes(15)), KeySerializationError, IV),
    ("scrypt N not a power of two", der.scrypt_epki(1000, 8, 1), KeySerializationError,
     "PBES2: scrypt N must be a power of two above 1, and r and p at least 1"),
    ("PBKDF2 10^8 iterations", der.pbkdf2_epki(10**8, der.seq(der.oid(der.HMAC_SHA256), der.null())),
     KeySerializationError, "PBES2: PBKDF2 iteration count outside the limit for reading keys (1 to 10,000,000)"),
    ("PBKDF2 with the default PRF (SHA-1)", der.pbkdf2_epki(2048), KeySerializationError,
     "PBES2: unsupported PBKDF2 PRF (expected hmacWithSHA256)"),
    ("AES-128-CBC", der.scrypt_epki(2**10, 8, 1, cipher=der.AES128_CBC), KeySerializationError,
     "PBES2: unsupported encryption scheme (expected aes256-CBC, 2.16.840.1.101.3.4.1.42)"),
    ("ciphertext not whole blocks", der.scrypt_epki(2**10, 8, 1, ciphertext=bytes(95)), KeySerializationError,
     EPKI + "the ciphertext is not a whole number of 16-byte AES blocks"),
    ("garbage under a right-looking structure", der.scrypt_epki(2**10, 8, 1), DecryptionError,
     "wrong password or corrupted key"),
]


@pytest.mark.parametrize("data,cls,message", [c[1:] for c in MALFORMED_ENCRYPTED], ids=[c[0] for c in MALFORMED_ENCRYPTED])
def test_malformed_encrypted_private_keys(data, cls, message):
    with pytest.raises(cls) as e:
        PrivateKey.from_der(data, b"pw")
    expect_exact(e, cls, message)


def test_wrong_or_missing_password():
    with pytest.raises(DecryptionError) as e:
        PrivateKey.from_der(ENC, b"not it")
    expect_exact(e, DecryptionError, "wrong password or corrupted key")
    flipped = bytearray(ENC)
    flipped[-3] ^= 0x40
    with pytest.raises(DecryptionError):
        PrivateKey.from_der(bytes(flipped), b"pw")
    with pytest.raises(KeySerializationError) as e:
        velora.load_private_key(ENC)
    expect_exact(e, KeySerializationError, "this private key is encrypted: a password is needed to load it")


def test_write_settings_are_checked():
    with pytest.raises(InvalidParameterError, match="scrypt cost too high"):
        KEY.to_der(password=b"pw", scrypt_n=2**21)
    with pytest.raises(KeySerializationError) as e:
        KEY.to_der(password=b"pw", scrypt_r=1)  # N = 2^17 >= 2^(16*1)
    expect_exact(e, KeySerializationError, "scrypt N must be below 2^(16*r) (RFC 7914)")
    with pytest.raises(InvalidParameterError, match="power of two"):
        KEY.to_der(password=b"pw", scrypt_n=1000)
    with pytest.raises(InvalidParameterError, match="unknown private key form"):
        KEY.to_der("compact")  # type: ignore[arg-type]
    no_seed = PrivateKey.from_bytes(KEY.to_bytes(), 768)
    with pytest.raises(InvalidParameterError, match="only the expandedKey form"):
        no_seed.to_der()
    assert PrivateKey.from_der(no_seed.to_der("expanded")) == KEY


# ---- encrypted PKCS#8 round trips -----------------------------------------------------------


@pytest.mark.parametrize("kdf", ["scrypt", "pbkdf2"])
@pytest.mark.parametrize("form", ["seed", "expanded", "both"])
def test_encrypted_round_trip(kdf, form):
    text = KEY.to_pem(form, bytearray(b"secret"), kdf=kdf, scrypt_n=2**10, pbkdf2_iterations=1000)
    assert text.startswith("-----BEGIN ENCRYPTED PRIVATE KEY-----\n")
    assert velora.is_encrypted_private_key(text) and not velora.is_encrypted_private_key(KEY.to_pem())
    loaded = PrivateKey.from_pem(text, memoryview(b"secret"))
    assert loaded == KEY and (loaded.seed is not None) == (form != "expanded")


def test_default_cost_writes_and_reads():
    data = KEY.to_der(password=b"pw")  # scrypt N = 2^17, r = 8, p = 1
    assert PrivateKey.from_der(data, b"pw") == KEY
    assert asn1parse(data).count("INTEGER") == 3 and ":020000" in asn1parse(data)


# ---- openssl asn1parse reads every structure written here -------------------------------------


def asn1parse(data: bytes, *extra: str) -> str:
    tool = shutil.which("openssl")
    if tool is None:
        pytest.skip("the openssl command is not installed")
    out = subprocess.run([tool, "asn1parse", "-inform", "DER", *extra], input=data, capture_output=True, check=True)
    return out.stdout.decode()


def test_asn1parse_reads_every_structure():
    spki = asn1parse(SPKI)
    assert "OBJECT            :2.16.840.1.101.3.4.4.2" in spki and "BIT STRING" in spki
    for form, inner in (("seed", "cont [ 0 ]"), ("expanded", "OCTET STRING"), ("both", "SEQUENCE")):
        data = KEY.to_der(form)
        top = asn1parse(data)
        assert "INTEGER           :00" in top and ":2.16.840.1.101.3.4.4.2" in top
        offset = int(re.findall(r"^\s*(\d+):d=1.*OCTET STRING", top, re.M)[-1])
        assert inner in asn1parse(data, "-strparse", str(offset)).splitlines()[0]
    scrypt = asn1parse(KEY.to_der(password=b"pw", scrypt_n=2**12, scrypt_r=4, scrypt_p=2))
    ints = re.findall(r"INTEGER\s+:(\w+)", scrypt)
    assert ":PBES2" in scrypt and ":scrypt" in scrypt and ":aes-256-cbc" in scrypt
    assert [int(v, 16) for v in ints] == [2**12, 4, 2]  # N, r, p as documented; no keyLength
    pbkdf2 = asn1parse(KEY.to_der(password=b"pw", kdf="pbkdf2", pbkdf2_iterations=12345))
    assert ":PBKDF2" in pbkdf2 and ":hmacWithSHA256" in pbkdf2 and int(re.findall(r"INTEGER\s+:(\w+)", pbkdf2)[0], 16) == 12345


# ---- the older formats still load through the objects ------------------------------------------


def test_legacy_forms(keypairs, level):
    pair = keypairs[level.value]
    public = PublicKey.from_bytes(pair.public_key, level.value)
    assert velora.load_public_key(pair.public_key_pem()) == public
    assert velora.load_public_key(pair.public_key_json().encode()) == public
    assert PublicKey.from_b64(pair.public_key_b64(), level.value) == public
    assert public.to_legacy_pem() == pair.public_key_pem() and public.to_json() == pair.public_key_json()
    for blob in (pair.export_secret_key_raw(b"pw"), pair.export_secret_key_pem(b"pw")):
        assert velora.is_encrypted_private_key(blob)
        key = velora.load_private_key(blob, b"pw")
        assert key.to_bytes() == pair.secret_key and key.level == pair.level
        with pytest.raises(DecryptionError) as e:
            velora.load_private_key(blob, b"other")
        expect_exact(e, DecryptionError, "wrong password or corrupted key")
    key = PrivateKey.from_keypair(pair)
    secret, lv = velora.load_secret_key_raw(key.to_vlpk(b"pw"), b"pw")
    assert secret == pair.secret_key and lv == pair.level
    assert velora.load_secret_key_pem(key.to_vlpk_pem(b"pw"), b"pw")[0] == pair.secret_key


def test_wrong_kind_of_pem():
    with pytest.raises(KeySerializationError, match="this is a PUBLIC KEY, not a private key"):
        velora.load_private_key(KEY.public_key().to_pem())
    with pytest.raises(KeySerializationError, match="this is a private key, not a PUBLIC KEY"):
        velora.load_public_key(KEY.to_pem())
    with pytest.raises(KeySerializationError, match="expected DER bytes, got PEM text"):
        PrivateKey.from_der(KEY.to_pem().encode())
    broken = KEY.to_pem().replace("MF", "M-", 1)
    with pytest.raises(KeySerializationError) as e:
        PrivateKey.from_pem(broken)
    expect_exact(e, KeySerializationError, "PEM: the PRIVATE KEY block is not canonical standard Base64")
