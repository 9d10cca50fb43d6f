"""What the X-Wing and ML-DSA key classes share: PEM text around their DER, and a public key that is its bytes.

A `KeyFile` class writes and reads one DER form (`to_der` / `from_der`); it gets `to_pem` / `from_pem`,
the same DER as Base64 in 64-character lines between the ``-----BEGIN <label>-----`` and
``-----END <label>-----`` lines of its label (``PUBLIC KEY``, ``PRIVATE KEY``). A `RawPublicKey` is
held as its raw bytes: equality, hash, fingerprint and pickling go by them. A `PrivateKeyFile` is
compared by its secret bytes in constant time, hashed by its public key, and refuses pickling.
"""

from __future__ import annotations

import base64
import hmac
import re
from typing import ClassVar, NoReturn, Self

from ._velora_core import KeySerializationError
from .keys import Buffer, _fingerprint

__all__ = ["KeyFile", "PrivateKeyFile", "RawPublicKey", "pem", "unpem"]


def pem(label: str, der: bytes) -> str:
    """`der` as a PEM block with `label`: Base64 in lines of 64 characters."""
    body = base64.b64encode(der).decode("ascii")
    lines = [body[i : i + 64] for i in range(0, len(body), 64)]
    return f"-----BEGIN {label}-----\n" + "\n".join(lines) + f"\n-----END {label}-----\n"


def unpem(label: str, text: str | bytes) -> bytes:
    """The DER of the first PEM block with `label` in `text`; `KeySerializationError` for none or bad Base64."""
    if isinstance(text, (bytes, bytearray, memoryview)):
        try:
            text = bytes(text).decode("ascii")
        except UnicodeDecodeError:
            raise KeySerializationError(f"not a PEM {label}: the text is not ASCII") from None
    if not isinstance(text, str):
        raise TypeError(f"PEM text must be str or bytes, not {type(text).__name__}")
    m = re.search(rf"-----BEGIN {label}-----\s*(.*?)\s*-----END {label}-----", text, re.S)
    if m is None:
        raise KeySerializationError(f"no PEM block '{label}' found")
    try:
        return base64.b64decode("".join(m.group(1).split()), validate=True)
    except ValueError:
        raise KeySerializationError(f"the PEM block '{label}' is not valid Base64") from None


class KeyFile:
    """A key class with one DER form: its PEM form follows, under the class's `_PEM_LABEL`."""

    __slots__ = ()
    _PEM_LABEL: ClassVar[str]

    def to_der(self) -> bytes:
        raise NotImplementedError

    @classmethod
    def from_der(cls, data: Buffer) -> Self:
        raise NotImplementedError

    def to_pem(self) -> str:
        return pem(self._PEM_LABEL, self.to_der())

    @classmethod
    def from_pem(cls, text: str | bytes) -> Self:
        return cls.from_der(unpem(cls._PEM_LABEL, text))


class RawPublicKey(KeyFile):
    """A public key that is its raw bytes (its class checks them in ``__init__``)."""

    __slots__ = ("_key",)
    _key: bytes
    _PEM_LABEL = "PUBLIC KEY"

    def __init__(self, data: Buffer) -> None:
        raise NotImplementedError

    @classmethod
    def from_bytes(cls, data: Buffer) -> Self:
        return cls(data)

    def to_bytes(self) -> bytes:
        return self._key

    @property
    def fingerprint(self) -> str:
        """First 8 bytes of SHA3-256 of the key, in hex."""
        return _fingerprint(self._key)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, type(self)) and hmac.compare_digest(self._key, other._key)

    def __hash__(self) -> int:
        return hash((type(self), self._key))

    def __reduce__(self) -> tuple[type[Self], tuple[bytes]]:
        return (type(self), (self._key,))


class PrivateKeyFile(KeyFile):
    """A private key with its public key; `_STORE` names what to store instead of a pickle."""

    __slots__ = ("_public",)
    _public: RawPublicKey
    _PEM_LABEL = "PRIVATE KEY"
    _STORE: ClassVar[str]

    def _secret_bytes(self) -> bytes:
        """The bytes two equal keys have in common."""
        raise NotImplementedError

    def __eq__(self, other: object) -> bool:
        return isinstance(other, type(self)) and hmac.compare_digest(self._secret_bytes(), other._secret_bytes())

    def __hash__(self) -> int:
        return hash((type(self), self._public.to_bytes()))

    def __reduce__(self) -> NoReturn:
        raise TypeError(f"{type(self).__name__} objects are not picklable: store {self._STORE} deliberately")
