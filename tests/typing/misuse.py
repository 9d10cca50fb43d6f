# Misuses of the front door that `mypy --strict` must reject: every line marked
# "# misuse[CODE]" must be reported with that error code, and nothing else in this file may be
# (tests/frontdoor/test_typing.py). The correct calls come first, so that the
# file also shows that the types accept what is right.
from __future__ import annotations

import pathlib

import velora
from velora import age

key = velora.PrivateKey.generate(768)
public = key.public_key()
x25519 = age.X25519Identity.generate()
hybrid = age.HybridIdentity.generate()
xwing = velora.XWingPrivateKey.generate()

# ---- right -----------------------------------------------------------------
sealed: bytes = velora.encrypt(b"data", public)
sealed = velora.encrypt(bytearray(b"data"), [public], armor=True)
sealed = velora.encrypt(memoryview(b"data"), (x25519.recipient(), x25519.recipient()))
sealed = velora.encrypt(b"data", [hybrid.recipient()], chunk_size=None)
sealed = velora.encrypt(b"data", age.ScryptRecipient("passphrase"))
sealed = velora.encrypt(b"data", [xwing.public_key()])
plain: bytes = velora.decrypt(sealed, key)
plain = velora.decrypt(sealed.decode("ascii"), [key, xwing, x25519, hybrid, age.ScryptIdentity("passphrase")])
velora.decrypt(sealed, xwing.public_key())  # misuse[arg-type]: an X-Wing public key given as identity
velora.encrypt_file("in", "out", public)
velora.decrypt_file("in", "out", [key])
loaded = velora.load_private_key(pathlib.Path("key.pem"))
loaded = velora.load_private_key("-----BEGIN PRIVATE KEY-----...", password=b"pw")
recipient: velora.Recipient = public
identity: velora.Identity = x25519

# ---- wrong -----------------------------------------------------------------
velora.encrypt(b"data", "mlkem768:AAAA")  # misuse[arg-type]: a str recipient
velora.encrypt(b"data", key)  # misuse[arg-type]: a private key given as recipient
velora.encrypt(b"data", [public, key])  # misuse[list-item]: a private key among the recipients
velora.encrypt(b"data", x25519)  # misuse[arg-type]: an age identity given as recipient
velora.encrypt("text", public)  # misuse[arg-type]: str data
velora.encrypt(b"data", public, armor="yes")  # misuse[arg-type]: armor is a bool
velora.encrypt(b"data", b"key bytes")  # misuse[arg-type]: raw bytes as recipient
velora.encrypt(b"data", None)  # misuse[arg-type]: no recipient
velora.decrypt(sealed, public)  # misuse[arg-type]: a public key given as identity
velora.decrypt(sealed, [key, public])  # misuse[list-item]: a public key among the identities
velora.decrypt(sealed, x25519.recipient())  # misuse[arg-type]: an age recipient given as identity
velora.decrypt(sealed, "AGE-SECRET-KEY-1...")  # misuse[arg-type]: a str identity
velora.decrypt(12, key)  # misuse[arg-type]: an int as data
velora.encrypt_file("in", "out", "mlkem768:AAAA")  # misuse[arg-type]: a str recipient to encrypt_file
velora.decrypt_file("in", "out", public)  # misuse[arg-type]: a public key as identity to decrypt_file
velora.EncryptedWriter("out", key)  # misuse[arg-type]: a private key as recipient of a writer
velora.DecryptedReader("in", public)  # misuse[arg-type]: a public key as identity of a reader
velora.load_private_key(42)  # misuse[arg-type]: an int as a key file
velora.load_public_key(["-----BEGIN PUBLIC KEY-----"])  # misuse[arg-type]: a list as a key file
wrong_recipient: velora.Recipient = key  # misuse[assignment]: a private key is not a Recipient
wrong_identity: velora.Identity = public  # misuse[assignment]: a public key is not an Identity
text_out: str = velora.encrypt(b"data", public)  # misuse[assignment]: encrypt returns bytes
