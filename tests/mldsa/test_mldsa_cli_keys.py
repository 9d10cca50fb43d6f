"""The command line with ML-DSA keys in their text forms and in encrypted PKCS#8: `velora keygen -t mldsa*`,
`velora sign -k`, `velora verify -p`, `encrypt --sign`, `decrypt --verify`, run as a user runs them.

Oracles: the signatures are checked by the independent reader of tests/file_oracle_signed.py (its ML-DSA is
cryptography's) against the public key; cryptography reads the key files keygen writes; the `bech32m`
package decodes the public-key text keygen puts in them.
"""

from __future__ import annotations

import os
import re
import subprocess
import sys

import pytest
from cryptography.hazmat.primitives import serialization

import file_oracle_signed as oracle
from velora.mldsa import MLDSAPrivateKey, MLDSAPublicKey

bech32m = pytest.importorskip("bech32m.codecs")

BECH32_ALPHABET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
PASSPHRASE = b"a passphrase for the signing key"


def run(*args: object, cwd) -> subprocess.CompletedProcess:
    # A session of its own: no terminal to ask a passphrase on, as in a script.
    return subprocess.run([sys.executable, "-m", "velora", *map(str, args)], capture_output=True, cwd=cwd,
                          timeout=120, start_new_session=True)


def ok(*args: object, cwd) -> subprocess.CompletedProcess:
    done = run(*args, cwd=cwd)
    assert done.returncode == 0, done.stderr.decode()
    return done


def error_line(done: subprocess.CompletedProcess) -> str:
    err = done.stderr.decode()
    assert done.returncode == 1 and "Traceback" not in err, err
    return err.strip()


def oracle_bytes(text: str, prefix: str) -> bytes:
    low = text.lower()
    words = bytes(BECH32_ALPHABET.index(c) for c in low[len(prefix) + 1 :])
    assert low.startswith(prefix + "1")
    assert bech32m.bech32_verify_checksum(prefix, words) is bech32m.Encoding.BECH32M
    return bytes(bech32m.convertbits(words[:-6], 5, 8, False))


@pytest.fixture(scope="module")
def keys():
    return {name: MLDSAPrivateKey.from_seed(bytes([i]) * 32, level)  # type: ignore[arg-type]
            for i, (name, level) in enumerate((("alice", 65), ("bob", 44), ("carol", 87)), 1)}


@pytest.fixture
def files(tmp_path, keys):
    """Key files in every form this change reads, and a file to sign."""
    alice, bob = keys["alice"], keys["bob"]
    (tmp_path / "alice.txt").write_text(f"# alice's signing key\n\n{alice.to_text()}\n")
    (tmp_path / "alice.enc").write_text(alice.to_pem(password=PASSPHRASE, scrypt_n=2**10))
    (tmp_path / "pass").write_bytes(PASSPHRASE + b"\n")
    (tmp_path / "wrong").write_bytes(b"not the passphrase\n")
    (tmp_path / "trusted").write_text(f"# bob\n{bob.public_key().to_pem()}# alice\n  {alice.public_key()}  \n")
    (tmp_path / "data").write_bytes(os.urandom(10_000))
    return tmp_path


def test_keygen_key_files_carry_the_public_key_text(tmp_path):
    ok("keygen", "-t", "mldsa65", "-o", "k", "-q", cwd=tmp_path)
    lines = (tmp_path / "k").read_text().splitlines()
    assert lines[0].startswith("# created: ")
    match = re.fullmatch(r"# public key: (mldsa65pub1\S+)", lines[1])
    assert match is not None and lines[2] == "-----BEGIN PRIVATE KEY-----"
    theirs = serialization.load_pem_private_key((tmp_path / "k").read_bytes(), None)  # comments are skipped
    raw = theirs.public_key().public_bytes_raw()  # type: ignore[union-attr]
    assert oracle_bytes(match.group(1), "mldsa65pub") == raw
    assert MLDSAPublicKey.from_pem((tmp_path / "k.pub").read_bytes()).to_bytes() == raw  # .pub stays PEM
    # To standard output: the key file, and the public key PEM on standard error as before.
    done = ok("keygen", "-t", "mldsa44", cwd=tmp_path)
    assert done.stdout.startswith(b"# created: ") and b"-----BEGIN PRIVATE KEY-----" in done.stdout
    assert done.stderr.startswith(b"-----BEGIN PUBLIC KEY-----")
    key = MLDSAPrivateKey.from_pem(done.stdout)
    assert MLDSAPublicKey.from_pem(done.stderr) == key.public_key()
    assert f"# public key: {key.public_key()}\n".encode() in done.stdout


def test_sign_with_a_text_key_or_an_encrypted_key_and_verify_with_texts(files, keys):
    alice = keys["alice"].public_key()
    data = (files / "data").read_bytes()
    ok("sign", "-k", "alice.txt", "-o", "s1", "data", cwd=files)
    ok("sign", "-k", "alice.enc", "--passphrase-file", "pass", "-o", "s2", "data", cwd=files)
    for sig in ("s1", "s2"):
        assert oracle.detached_verify((files / sig).read_bytes(), data, alice.to_bytes())
        # A public key's text in place of a file, and a file of trusted senders that lists texts and PEM.
        for trusted in (str(alice), str(alice).upper(), "trusted"):
            done = ok("verify", "-p", trusted, "-s", sig, "data", cwd=files)
            assert f"Signature verified: ML-DSA-65 key {alice.fingerprint}" in done.stderr.decode()
    (files / "data").write_bytes(data + b"!")
    assert "does not verify" in error_line(run("verify", "-p", str(alice), "-s", "s1", "data", cwd=files))


def test_encrypt_signed_with_an_encrypted_key_and_decrypt_verifying_a_text(files, keys):
    alice = keys["alice"].public_key()
    kem = ok("keygen", "-o", "kem.pem", cwd=files).stderr.decode().split("Public key: ")[1].strip()
    ok("encrypt", "-q", "-r", kem, "--sign", "alice.enc", "--passphrase-file", "pass", "-o", "s.vlr", "data",
       cwd=files)
    assert oracle.verify((files / "s.vlr").read_bytes(), alice.to_bytes())
    ok("decrypt", "-q", "-i", "kem.pem", "--verify", str(alice), "-o", "out", "s.vlr", cwd=files)
    assert (files / "out").read_bytes() == (files / "data").read_bytes()
    done = run("decrypt", "-q", "-i", "kem.pem", "--verify", str(keys["bob"].public_key()), "-o", "out2", "s.vlr",
               cwd=files)
    assert "not among the trusted" in error_line(done) and not (files / "out2").exists()


def test_refusals_name_the_fault(files, keys):
    alice = str(keys["alice"].public_key())
    mistyped = alice[:200] + ("q" if alice[200] != "q" else "p") + alice[201:]
    swapped = alice[:8] + alice[9] + alice[8] + alice[10:]  # in the prefix: mldsa65pub1 -> mldsa65upb1
    for text in (mistyped, swapped, alice[:-1]):
        err = error_line(run("verify", "-p", text, "-s", "x", "data", cwd=files))
        assert "invalid ML-DSA-65 public key text: it fails its checksum" in err
    (files / "trusted").write_text(f"# alice\n{mistyped}\n")
    assert re.search(r"'trusted', line 2: invalid ML-DSA-65 public key text: it fails its checksum",
                     error_line(run("verify", "-p", "trusted", "data", cwd=files)))
    secret = keys["alice"].to_text()
    (files / "typo.txt").write_text(secret[:40] + ("Q" if secret[40] != "Q" else "P") + secret[41:] + "\n")
    err = error_line(run("sign", "-k", "typo.txt", "data", cwd=files))
    assert "signing key 'typo.txt', line 1: invalid ML-DSA-65 private key text: it fails its checksum" in err
    (files / "two.txt").write_text(f"{secret}\n{keys['bob'].to_text()}\n")
    assert "holds more than one key" in error_line(run("sign", "-k", "two.txt", "data", cwd=files))
    # Encrypted keys: a wrong passphrase, and none to be had (no terminal, no --passphrase-file).
    err = error_line(run("sign", "-k", "alice.enc", "--passphrase-file", "wrong", "data", cwd=files))
    assert err == "velora: error: signing key 'alice.enc': wrong password or corrupted key"
    assert "no terminal" in error_line(run("sign", "-k", "alice.enc", "data", cwd=files))
    assert "no terminal" in error_line(run("encrypt", "--sign", "alice.enc", "-p", "data", cwd=files))
    assert not (files / "data.vsig").exists()
