"""Recipients, identities and key generation as the command line names them.

This is the one place where `velora encrypt -r/-R`, `velora decrypt -i` and
`velora keygen` turn text and files into key objects. One-line recipients are
read by `velora.parse_recipient` (the same parser as in Python): the
checksummed texts ``mlkem512pub1...``, ``mlkem768pub1...``,
``mlkem1024pub1...`` and ``xwingpub1...`` (Bech32m, `velora.text`), age's
``age1...`` and ``age1pq1...``, and the older ``mlkem768:<base64url>`` form,
which has no checksum: the command line says so once on standard error.

Key files are what `velora.load_private_key` reads (PKCS#8 PEM or DER,
encrypted PKCS#8, the older velora forms), an X-Wing PKCS#8 file, files of
one-line identities read by `velora.parse_identity` (``MLKEM768-SECRET-KEY-1...``,
``XWING-SECRET-KEY-1...``, age's ``AGE-SECRET-KEY-1...`` and
``AGE-SECRET-KEY-PQ-1...``; ``#`` comments), or one of these inside an age
file encrypted to a passphrase. `velora keygen` writes the public key into its key files as a
``# public key: ...`` comment line, as age-keygen does; PEM readers
(cryptography, OpenSSL) skip the text before the PEM block.

The velora format does not carry X-Wing keys yet: an X-Wing recipient is
then written as age's post-quantum recipient (the same X-Wing key, stanza
mlkem768x25519), and an X-Wing key file opens such files.
"""

from __future__ import annotations

import datetime
from collections.abc import Callable, Sequence
from typing import Final

import velora

from .. import age as _age
from ..keys import PrivateKey, PublicKey, is_legacy_text
from ..recipients import is_identity_text, parse_identity, parse_recipient
from ..xwing import XWingPrivateKey, XWingPublicKey

#: ``passphrase(prompt)`` returns the passphrase for an encrypted key file.
PassphraseSource = Callable[[str], bytes]

#: Said once on standard error when a recipient is in the older form.
LEGACY_WARNING: Final = (
    "velora: warning: a recipient in the older mlkemLEVEL: form has no checksum, so a mistyped copy "
    "goes unnoticed; `velora pubkey KEYFILE` prints its checksummed form (mlkemLEVELpub1...)"
)


class RecipientReader:
    """Reads ``-r`` texts and ``-R`` files; `legacy` tells whether one was in the older, unchecked form."""

    def __init__(self) -> None:
        self.legacy = False

    def parse(self, text: str) -> object:
        """The recipient of one line of text."""
        if is_legacy_text(text):
            self.legacy = True
        return parse_recipient(text)

    def load(self, data: bytes) -> list[object]:
        """The recipients of a ``-R`` file: one public-key file, or one-line recipients (# comments)."""
        if _looks_like_key_file(data):
            return [_load_public_key_file(data)]
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            raise ValueError("neither a public-key file nor a text list of recipients") from None
        out: list[object] = []
        for number, line in enumerate(text.splitlines(), 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            try:
                out.append(self.parse(line))
            except velora.VeloraError as exc:
                raise ValueError(f"line {number}: {exc}") from None
        if not out:
            raise ValueError("no recipient in the file")
        return out


def _load_public_key_file(data: bytes) -> object:
    if b"-----BEGIN PUBLIC KEY-----" in data or data[:1] == b"\x30":
        try:
            return XWingPublicKey.from_pem(data) if data[:1] != b"\x30" else XWingPublicKey.from_der(data)
        except velora.KeySerializationError:
            pass
    return velora.load_public_key(data)


def for_writing(recipients: Sequence[object]) -> list[object]:
    """``recipients`` as a file format takes them: X-Wing keys as age's post-quantum recipients
    while the velora format does not carry them."""
    from ..files.formats import for_recipients

    out = list(recipients)
    if not any(isinstance(r, XWingPublicKey) for r in out):
        return out
    try:
        for_recipients(out)
        return out
    except (TypeError, ValueError, velora.VeloraError):  # no format takes them as they are
        return [_age.HybridRecipient(r) if isinstance(r, XWingPublicKey) else r for r in out]


def for_reading(identities: Sequence[object]) -> list[object]:
    """``identities`` and, for each X-Wing key, the age identity of the same key (age files to age1pq1...)."""
    out = list(identities)
    out.extend(_age.HybridIdentity(i) for i in identities if isinstance(i, XWingPrivateKey))
    return out


def _looks_like_key_file(data: bytes) -> bool:
    return b"-----BEGIN" in data or data[:1] == b"\x30" or data.lstrip()[:1] == b"{"


def _identity_lines(data: bytes) -> list[object] | None:
    """The identities of a file of one-line identity texts (``#`` comments; velora and age kinds mixed),
    or None when the file is not one."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    lines = [(number, line.strip()) for number, line in enumerate(text.splitlines(), 1)]
    lines = [(number, line) for number, line in lines if line and not line.startswith("#")]
    if not lines or not any(is_identity_text(line) for _, line in lines):
        return None
    out: list[object] = []
    for number, line in lines:
        try:
            out.append(parse_identity(line))
        except velora.VeloraError as exc:
            raise ValueError(f"line {number}: {exc}") from None
    return out


_PUBLIC_KEY_STARTS: Final = (
    b"-----BEGIN PUBLIC KEY-----", b"-----BEGIN ML-KEM PUBLIC KEY-----", b'{"algorithm"',
    b"mlkem512:", b"mlkem768:", b"mlkem1024:", b"mlkem512pub1", b"mlkem768pub1", b"mlkem1024pub1", b"xwingpub1",
    b"age1",
)
_PUBLIC_KEY_STARTS_LOWER: Final = tuple(start.lower() for start in _PUBLIC_KEY_STARTS)
_PRIVATE_KEY_PEM: Final = b"-----BEGIN PRIVATE KEY-----"


def _holds_public_key(data: bytes) -> bool:
    """Whether a key file's first non-comment line is a public key's (a likely mix-up of -i and -R)."""
    for line in data.splitlines():
        line = line.strip()
        if line and not line.startswith(b"#"):
            return line.lower().startswith(_PUBLIC_KEY_STARTS_LOWER)
    return False


def _xwing_key(data: bytes) -> XWingPrivateKey | None:
    """The X-Wing key of a PKCS#8 PEM or DER file, or None when the file holds another kind."""
    if _PRIVATE_KEY_PEM not in data and data[:1] != b"\x30":
        return None
    try:
        return XWingPrivateKey.from_pem(data) if _PRIVATE_KEY_PEM in data else XWingPrivateKey.from_der(data)
    except velora.KeySerializationError:
        return None


def load_identities(data: bytes, passphrase: PassphraseSource, name: str, *, nested: bool = False) -> list[object]:
    """The identities of a ``-i`` file; asks ``passphrase`` when the key is encrypted.

    A velora key file (ML-KEM PKCS#8 and the older forms, X-Wing PKCS#8), a
    file of one-line identities (``MLKEM768-SECRET-KEY-1...``,
    ``XWING-SECRET-KEY-1...``, age's ``AGE-SECRET-KEY-1...`` and
    ``AGE-SECRET-KEY-PQ-1...``; one per line, ``#`` comments, kinds mixed),
    or an age file encrypted with a passphrase that holds one of these.
    """
    if _holds_public_key(data):
        raise ValueError(f"identity file {name!r} holds a public key (a recipient, for -r or -R), not a private key")
    if _age.is_age_file(data[:64]):
        if nested:
            raise ValueError(f"identity file {name!r}: an encrypted identity file inside another")
        identity = _age.ScryptIdentity(passphrase(f"Enter passphrase for identity file {name!r}: "))
        return load_identities(_age.decrypt(data, [identity]), passphrase, name, nested=True)
    lines = _identity_lines(data)
    if lines is not None:
        return lines
    xwing = _xwing_key(data)
    if xwing is not None:
        return [xwing]
    if velora.is_encrypted_private_key(data):
        return [velora.load_private_key(data, password=passphrase(f"Enter passphrase for identity file {name!r}: "))]
    return [velora.load_private_key(data)]


def public_of(identity: object) -> object:
    """The recipient of an identity (``velora pubkey``)."""
    if isinstance(identity, (PrivateKey, XWingPrivateKey)):
        return identity.public_key()
    if isinstance(identity, (_age.X25519Identity, _age.HybridIdentity)):
        return identity.recipient()
    raise TypeError(f"no public key for {type(identity).__name__}")


def recipient_line(recipient: object) -> str:
    """The one-line form of a recipient, as ``velora pubkey`` prints it (with its checksum)."""
    if isinstance(recipient, (PublicKey, XWingPublicKey)):
        return recipient.to_text()
    if isinstance(recipient, (_age.X25519Recipient, _age.HybridRecipient)):
        return str(recipient)
    raise TypeError(f"no text form for {type(recipient).__name__}")


def recipient_pem(recipient: object) -> str:
    """A recipient as a public-key file (``velora pubkey --pem``)."""
    if isinstance(recipient, (PublicKey, XWingPublicKey)):
        return recipient.to_pem()
    if isinstance(recipient, _age.HybridRecipient):
        return recipient.public_key().to_pem()  # the X-Wing SubjectPublicKeyInfo
    raise TypeError(f"no key file form for {type(recipient).__name__}")


class NewKey:
    """A generated identity: the key file's text and the recipient line to show."""

    def __init__(self, key_file: str, recipient: str) -> None:
        self.key_file, self.recipient = key_file, recipient


def _created() -> str:
    return datetime.datetime.now(datetime.timezone.utc).astimezone().replace(microsecond=0).isoformat()


def _comments(recipient: str) -> str:
    """The comment lines that open a key file, as age-keygen writes them."""
    return f"# created: {_created()}\n# public key: {recipient}\n"


def _in_passphrase_file(text: str, password: bytes | None) -> str:
    """``text``, or with a passphrase an armoured age file encrypted to it (what ``age -d -i`` and
    ``velora decrypt -i`` accept)."""
    if password is None:
        return text
    return _age.encrypt(text.encode("utf-8"), [_age.ScryptRecipient(password)], armor=True).decode("ascii")


def _generate_mlkem(level: int, password: bytes | None) -> NewKey:
    """PKCS#8 PEM (encrypted PKCS#8 with a passphrase) after the comment lines."""
    key = PrivateKey.generate(level)
    recipient = key.public_key().to_text()
    return NewKey(_comments(recipient) + key.to_pem(password=password), recipient)


def _generate_xwing(level: int, password: bytes | None) -> NewKey:
    """X-Wing PKCS#8 PEM after the comment lines; with a passphrase, inside an age file encrypted to it."""
    key = XWingPrivateKey.generate()
    recipient = key.public_key().to_text()
    return NewKey(_in_passphrase_file(_comments(recipient) + key.to_pem(), password), recipient)


def _age_key_file(identity: _age.X25519Identity | _age.HybridIdentity, password: bytes | None) -> NewKey:
    """An identity file as age-keygen writes it; with a passphrase, inside an age file encrypted to it."""
    recipient = str(identity.recipient())
    return NewKey(_in_passphrase_file(f"{_comments(recipient)}{identity}\n", password), recipient)


def _generate_age(level: int, password: bytes | None) -> NewKey:
    return _age_key_file(_age.X25519Identity.generate(), password)


def _generate_age_pq(level: int, password: bytes | None) -> NewKey:
    return _age_key_file(_age.HybridIdentity.generate(), password)


def _mlkem_at(level: int) -> Callable[[int, bytes | None], NewKey]:
    return lambda _level, password: _generate_mlkem(level, password)


#: ``velora keygen --type NAME``: name -> generator(level, passphrase or None). Only ``mlkem``
#: reads the level (``-l``); the others have one: X-Wing is ML-KEM-768 + X25519, as is age-pq.
KEY_KINDS: dict[str, Callable[[int, bytes | None], NewKey]] = {
    "xwing": _generate_xwing,
    "mlkem512": _mlkem_at(512),
    "mlkem768": _mlkem_at(768),
    "mlkem1024": _mlkem_at(1024),
    "mlkem": _generate_mlkem,
    "age": _generate_age,
    "age-pq": _generate_age_pq,
}
#: The kind ``velora keygen`` makes without ``-t``.
DEFAULT_KEY_KIND: Final = "xwing"
