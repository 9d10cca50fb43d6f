"""The signing parts of the command line: ML-DSA key generation, the signer of ``encrypt --sign``, the
trusted senders of ``decrypt --verify``, and detached ``velora sign`` / ``velora verify``.

Key files are PEM: an ML-DSA private key as PKCS#8 (RFC 9881, seed form), a public key as
SubjectPublicKeyInfo. A file of trusted senders is one or more public-key PEM blocks, one after another
(text between them, such as comments naming the senders, is ignored).

The one-line texts with a checksum (`velora.text`) are read too: a signing key file may hold its key as
``MLDSA65-SECRET-KEY-1...`` (``#`` comments around it), a public-key file or a file of trusted senders
may list ``mldsa65pub1...`` lines among its PEM blocks, and ``--verify`` / ``-p`` take such a text in
place of a file name. A signing key in encrypted PKCS#8 ("ENCRYPTED PRIVATE KEY") is opened with a
passphrase, asked as for encrypted identity files.
"""

from __future__ import annotations

import os
import re
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from collections.abc import Callable, Mapping, Sequence

    from ..mldsa import MLDSAPrivateKey, MLDSAPublicKey

#: ``velora keygen -t``: the ML-DSA key types and their levels.
MLDSA_TYPES = {"mldsa44": 44, "mldsa65": 65, "mldsa87": 87}
#: The suffix of a detached signature file beside the file it signs.
SIGNATURE_SUFFIX = ".vsig"

_PUBLIC_PEM = re.compile(rb"-----BEGIN PUBLIC KEY-----\r?\n.*?-----END PUBLIC KEY-----", re.S)
_ENCRYPTED_PEM = b"-----BEGIN ENCRYPTED PRIVATE KEY-----"
_PRIVATE_PEM = b"-----BEGIN PRIVATE KEY-----"


class SigningFailure(Exception):
    """A key file that is not what the option needs (reported as one line)."""


def generate(kind: str) -> tuple[str, str]:
    """(private key file, public key PEM) of a new key of ``kind`` (a key of `MLDSA_TYPES`): the key file
    is PKCS#8 PEM after the comment lines the other key kinds' files open with (its public key's text)."""
    from ..mldsa import MLDSAPrivateKey
    from .recipients import _comments

    key = MLDSAPrivateKey.generate(MLDSA_TYPES[kind])  # type: ignore[arg-type]
    return _comments(key.public_key().to_text()) + key.to_pem("seed"), key.public_key().to_pem()


def _key_text_lines(data: bytes, prefixes: Mapping[int, str], size: Mapping[int, int]) -> list[tuple[int, str]]:
    """(line number, line) of each line outside PEM blocks and ``#`` comments that starts as a key text under
    one of ``prefixes`` (by level; ``size``: the key's bytes at each level), or that is a mistyped one: within
    two characters of such a text's length and two edits of its prefix (refused by its checksum when parsed)."""
    from ..text import near_prefix, text_size

    starts = tuple(prefix + "1" for prefix in prefixes.values())
    lengths = {level: text_size(prefix, size[level]) for level, prefix in prefixes.items()}
    out: list[tuple[int, str]] = []
    inside = False
    for number, raw in enumerate(data.decode("utf-8", errors="replace").splitlines(), 1):
        line = raw.strip()
        if line.startswith("-----BEGIN "):
            inside = True
        elif line.startswith("-----END "):
            inside = False
        elif line and not inside and not line.startswith("#"):
            if line.lower().startswith(starts) or any(
                    abs(len(line) - lengths[level]) <= 2 and near_prefix(line, prefix)
                    for level, prefix in prefixes.items()):
                out.append((number, line))
    return out


def _first_private_block_is_encrypted(data: bytes) -> bool:
    at = data.find(_ENCRYPTED_PEM)
    plain = data.find(_PRIVATE_PEM)
    return at >= 0 and (plain < 0 or at < plain)


def load_signer(data: bytes, path: str, passphrase: Callable[[str], bytes] | None = None) -> MLDSAPrivateKey:
    """The ML-DSA private key of a signing key file: PKCS#8 PEM, encrypted PKCS#8 PEM (``passphrase(prompt)``
    gives its password) or one ``MLDSA65-SECRET-KEY-1...`` line."""
    from ..errors import DecryptionError
    from ..mldsa import SEED_SIZE, MLDSAPrivateKey
    from ..text import MLDSA_SECRET_PREFIX

    texts = _key_text_lines(data, MLDSA_SECRET_PREFIX, dict.fromkeys(MLDSA_SECRET_PREFIX, SEED_SIZE))
    if texts:
        if len(texts) > 1 or b"-----BEGIN " in data:
            raise SigningFailure(f"signing key {path!r} holds more than one key: a signing key file holds one")
        number, line = texts[0]
        try:
            return MLDSAPrivateKey.from_text(line)
        except Exception as exc:
            raise SigningFailure(f"signing key {path!r}, line {number}: {exc}") from None
    if _first_private_block_is_encrypted(data):
        password = passphrase(f"Enter passphrase for signing key {path!r}: ") if passphrase is not None else None
        try:
            return MLDSAPrivateKey.from_pem(data, password)
        except DecryptionError as exc:  # a wrong passphrase
            raise SigningFailure(f"signing key {path!r}: {exc}") from None
        except Exception as exc:
            raise SigningFailure(
                f"signing key {path!r} is not an ML-DSA private key (encrypted PKCS#8 PEM): {exc}") from None
    try:
        return MLDSAPrivateKey.from_pem(data)
    except Exception as exc:
        raise SigningFailure(f"signing key {path!r} is not an ML-DSA private key (PKCS#8 PEM): {exc}") from None


def load_trusted(data: bytes, path: str) -> list[MLDSAPublicKey]:
    """Every ML-DSA public key of a public-key file or a file of trusted senders: its PEM blocks and its
    ``mldsa65pub1...`` lines."""
    from ..mldsa import PUBLIC_KEY_SIZE, MLDSAPublicKey
    from ..text import MLDSA_PREFIX

    blocks = _PUBLIC_PEM.findall(data)
    texts = _key_text_lines(data, MLDSA_PREFIX, PUBLIC_KEY_SIZE)
    if not blocks and not texts:
        raise SigningFailure(f"{path!r} holds no public key (SubjectPublicKeyInfo PEM)")
    keys = []
    for block in blocks:
        try:
            keys.append(MLDSAPublicKey.from_pem(block + b"\n"))
        except Exception as exc:
            raise SigningFailure(f"{path!r}: a public key that is not an ML-DSA key: {exc}") from None
    for number, line in texts:
        try:
            keys.append(MLDSAPublicKey.from_text(line))
        except Exception as exc:
            raise SigningFailure(f"{path!r}, line {number}: {exc}") from None
    return keys


def _is_public_text(argument: str) -> bool:
    """Whether a ``--verify`` / ``-p`` argument that names no file is a public key's text (mistyped or not)."""
    from ..mldsa import PUBLIC_KEY_SIZE
    from ..text import MLDSA_PREFIX

    return bool(_key_text_lines(argument.encode("utf-8", errors="replace"), MLDSA_PREFIX, PUBLIC_KEY_SIZE))


def describe(key: MLDSAPublicKey) -> str:
    return f"ML-DSA-{key.level} key {key.fingerprint}"


def trusted_from(paths: Sequence[str], read: object) -> list[MLDSAPublicKey]:
    """The keys of each argument: a public-key file or a file of trusted senders, or a public key's text."""
    from ..mldsa import MLDSAPublicKey

    keys: list[MLDSAPublicKey] = []
    for path in paths:
        if not os.path.exists(path) and "\n" not in path and _is_public_text(path):
            try:
                keys.append(MLDSAPublicKey.from_text(path))
            except Exception as exc:
                shown = path if len(path) <= 24 else path[:20] + "..."
                raise SigningFailure(f"public key {shown!r}: {exc}") from None
            continue
        keys.extend(load_trusted(read(path, "public key file"), path))  # type: ignore[operator]
    return keys
