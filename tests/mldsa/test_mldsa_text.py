"""The one-line texts of ML-DSA keys: ``mldsa65pub1...`` and ``MLDSA65-SECRET-KEY-1...`` (Bech32m).

Oracle: the `bech32m` package (an independent Bech32/Bech32m implementation) encodes the key bytes, and
cryptography derives the public key of the seed a private-key text holds. Mistyped texts (random
substitutions, neighbour swaps, truncations; the prefix too) are refused with the checksum message, as the
ML-KEM and X-Wing texts are (tests/test_recipient_text.py).
"""

from __future__ import annotations

import random

import pytest
from cryptography.hazmat.primitives.asymmetric import mldsa as crypto_mldsa

import velora
from velora import InvalidParameterError, KeyTextError
from velora.mldsa import PUBLIC_KEY_SIZE, MLDSAPrivateKey, MLDSAPublicKey

bech32m = pytest.importorskip("bech32m.codecs")

LEVELS = (44, 65, 87)
BECH32_ALPHABET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
LENGTHS = {44: (2117, 78), 65: (3141, 78), 87: (4165, 78)}  # the table of velora.text
CRYPTO_CLASSES = {44: crypto_mldsa.MLDSA44PrivateKey, 65: crypto_mldsa.MLDSA65PrivateKey,
                  87: crypto_mldsa.MLDSA87PrivateKey}


def oracle_text(prefix: str, data: bytes) -> str:
    words = bytes(bech32m.convertbits(data, 8, 5, True))
    return bech32m.bech32_encode(prefix, words, bech32m.Encoding.BECH32M)


def private_key(level: int) -> MLDSAPrivateKey:
    return MLDSAPrivateKey.from_seed(random.Random(f"text-{level}").randbytes(32), level)  # type: ignore[arg-type]


@pytest.fixture(scope="module", params=LEVELS)
def level(request) -> int:
    return request.param


def assert_checksum_refusal(parse, text: str) -> None:
    with pytest.raises(KeyTextError, match="fails its checksum"):
        parse(text)


# ---- the texts: the oracle's encoding, round trips ---------------------------------------------------


def test_public_text_is_the_bech32m_of_the_key(level):
    public = private_key(level).public_key()
    text = str(public)
    assert text == public.to_text() == oracle_text(f"mldsa{level}pub", public.to_bytes())
    assert len(text) == LENGTHS[level][0] and text.startswith(f"mldsa{level}pub1")
    for form in (text, text.upper(), f"  {text}\n"):
        assert MLDSAPublicKey.from_string(form) == public == MLDSAPublicKey.from_text(form)
        assert MLDSAPublicKey.from_text(form).level == level


def test_private_text_is_the_bech32m_of_the_seed(level):
    key = private_key(level)
    text = key.to_text()
    assert key.seed is not None
    assert text == oracle_text(f"mldsa{level}-secret-key-", key.seed).upper()
    assert len(text) == LENGTHS[level][1] and text.startswith(f"MLDSA{level}-SECRET-KEY-1")
    loaded = MLDSAPrivateKey.from_string(text.lower())
    assert loaded == key == MLDSAPrivateKey.from_text(text) and loaded.level == level
    # The public key of the seed the text holds, by another implementation.
    theirs = CRYPTO_CLASSES[level].from_seed_bytes(loaded.seed).public_key().public_bytes_raw()
    assert theirs == loaded.public_key().to_bytes()
    # str() and repr() of a private key never show its secret text (as for every private key here).
    assert text not in str(key) and text not in repr(key) and text.lower() not in str(key)


def test_a_key_without_its_seed_has_no_text():
    expanded_only = MLDSAPrivateKey.from_expanded(private_key(65).expanded_bytes())
    with pytest.raises(InvalidParameterError, match="no text form"):
        expanded_only.to_text()
    assert MLDSAPublicKey.from_text(str(expanded_only.public_key())) == expanded_only.public_key()


def test_kinds_and_levels_are_not_mixed():
    pub = str(private_key(44).public_key())
    sec = private_key(44).to_text()
    with pytest.raises(KeyTextError, match="not an ML-DSA public key text: expected mldsa44pub1..., mldsa65pub1..."):
        MLDSAPublicKey.from_text(sec)
    with pytest.raises(KeyTextError, match="not an ML-DSA private key text: expected MLDSA44-SECRET-KEY-1..."):
        MLDSAPrivateKey.from_text(pub)
    mlkem = velora.PrivateKey.from_seed(bytes(64), 768)
    with pytest.raises(KeyTextError, match="not an ML-DSA public key"):
        MLDSAPublicKey.from_text(mlkem.public_key().to_text())
    with pytest.raises(KeyTextError, match="not an ML-DSA private key"):
        MLDSAPrivateKey.from_text(mlkem.to_text())
    # The data of a 44 key under the 65 prefix: a checksum-valid text of the wrong length.
    data = private_key(44).public_key().to_bytes()
    with pytest.raises(KeyTextError, match="fails its checksum.*3141"):
        MLDSAPublicKey.from_text(oracle_text("mldsa65pub", data))
    with pytest.raises(TypeError):
        MLDSAPublicKey.from_text(pub.encode())  # type: ignore[arg-type]


# ---- mistyped texts -----------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", ["public", "private"])
def test_random_substitutions_and_neighbour_swaps_are_refused(level, kind):
    """2,000 single-character substitutions and 500 swaps of two different neighbours, each refused."""
    key = private_key(level)
    if kind == "public":
        text, parse, others = str(key.public_key()), MLDSAPublicKey.from_text, BECH32_ALPHABET
    else:
        text, parse, others = key.to_text(), MLDSAPrivateKey.from_text, BECH32_ALPHABET.upper()
    others += others.swapcase() + "1bio-_:+/= ."
    rng = random.Random(f"typos-{kind}-{level}")
    for _ in range(2000):
        i = rng.randrange(len(text))
        new = rng.choice([c for c in others if c != text[i]])
        assert_checksum_refusal(parse, text[:i] + new + text[i + 1 :])
    swaps = [i for i in range(len(text) - 1) if text[i] != text[i + 1]]
    for i in rng.sample(swaps, min(500, len(swaps))):
        assert_checksum_refusal(parse, text[:i] + text[i + 1] + text[i] + text[i + 2 :])


def test_every_change_to_the_prefix_is_a_checksum_refusal(level):
    text = str(private_key(level).public_key())
    head = len(f"mldsa{level}pub1")
    for i in range(head):
        for new in "qa7l1-":
            if new != text[i]:
                assert_checksum_refusal(MLDSAPublicKey.from_text, text[:i] + new + text[i + 1 :])
        assert_checksum_refusal(MLDSAPublicKey.from_text, text[:i] + text[i + 1 :])  # lost
        assert_checksum_refusal(MLDSAPublicKey.from_text, text[:i] + "x" + text[i:])  # added


def test_truncations_extensions_and_padding_are_refused(level):
    text = str(private_key(level).public_key())
    rng = random.Random(f"cuts-{level}")
    for n in sorted({1, 2, 5, 6, 7, 8, 40, len(text) // 2} | {rng.randrange(1, len(text) - 20) for _ in range(20)}):
        assert_checksum_refusal(MLDSAPublicKey.from_text, text[:-n])
    for extra in ("q", "qq", "qqqqqqqq", text[-1]):
        assert_checksum_refusal(MLDSAPublicKey.from_text, text + extra)
    assert_checksum_refusal(MLDSAPublicKey.from_text, text[:30] + text[30:].upper())  # mixed case
    data = private_key(level).public_key().to_bytes()
    assert PUBLIC_KEY_SIZE[level] * 8 % 5  # the last character carries padding bits
    words = bytearray(bech32m.convertbits(data, 8, 5, True))
    words[-1] |= 1
    padded = bech32m.bech32_encode(f"mldsa{level}pub", bytes(words), bech32m.Encoding.BECH32M)
    with pytest.raises(KeyTextError, match="padding bits"):
        MLDSAPublicKey.from_text(padded)
    # The same data under the Bech32 constant (not Bech32m) fails the checksum.
    bech32_text = bech32m.bech32_encode(f"mldsa{level}pub", bytes(bech32m.convertbits(data, 8, 5, True)),
                                        bech32m.Encoding.BECH32)
    assert_checksum_refusal(MLDSAPublicKey.from_text, bech32_text)
