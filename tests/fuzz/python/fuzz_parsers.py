"""Coverage-guided fuzzing (atheris) of the package's parsers written in Python.

Usage: python tests/fuzz/python/fuzz_parsers.py TARGET CORPUS_DIR [libFuzzer flags, e.g. -max_total_time=600]

Targets:
- ``mldsa_keys``: ML-DSA public and private keys from DER and PEM (RFC 9881 forms), encrypted PKCS#8
  (opened with the password of the seeds), and the one-line texts;
- ``detached``: detached signature files (`velora.detached`), parsed and checked against a fixed file;
- ``signed_file``: version 2 velora files decrypted with a signer required (header, signer entry,
  chunks, the signature after the last chunk), mutated from a valid signed file.

Each input must be answered with a result or one of the package's own errors (`VeloraError` and its
subclasses); anything else (another exception, a crash, a hang past libFuzzer's -timeout, memory past
-rss_limit_mb) is a finding, saved by libFuzzer as a crash file. The corpus directory is seeded with
valid inputs when it is empty. A plaintext released for an input whose signature does not verify is a
finding too.
"""

from __future__ import annotations

import io
import sys
from pathlib import Path

import atheris

# The package loads most of its modules on first use: the ones these targets reach are imported here,
# inside the block, so that they are instrumented.
with atheris.instrument_imports(include=["velora"]):
    import velora
    import velora.files.armor
    import velora.files.detect
    import velora.files.formats
    import velora.files.output
    import velora.files.pipeline
    import velora.files.source
    import velora.files.transfer
    import velora.files.vlr2.header
    import velora.files.vlr2.payload
    import velora.files.vlr2.recipients
    import velora.files.vlr2.signature
    from velora import detached
    from velora.errors import VeloraError
    from velora.mldsa import MLDSAPrivateKey, MLDSAPublicKey

# Fixed keys (deterministic: the seeds stay valid from run to run).
SIGNER = MLDSAPrivateKey.from_seed(bytes(range(32)), 44)
TRUSTED = SIGNER.public_key()
KEM = velora.PrivateKey.from_seed(bytes(range(64)), 768)
FILE = b"the file that was signed\n" * 5
PLAINTEXT = bytes(range(256)) * 3
PASSWORD = b"pw"


def _seeds(target: str) -> list[bytes]:
    if target == "mldsa_keys":
        out = []
        for level in (44, 65, 87):
            key = MLDSAPrivateKey.from_seed(bytes([level]) * 32, level)
            out += [key.public_key().to_der(), key.to_der("seed"), key.to_der("both"),
                    key.to_pem("expanded").encode(), key.to_der("seed", PASSWORD, scrypt_n=2**4),
                    key.to_pem("both", PASSWORD, kdf="pbkdf2", pbkdf2_iterations=1).encode(),
                    key.to_text().encode(), str(key.public_key()).encode()]
        return out
    if target == "detached":
        return [detached.sign(io.BytesIO(FILE), SIGNER).encode()]
    signed = io.BytesIO()
    velora.encrypt_file(io.BytesIO(PLAINTEXT), signed, KEM.public_key(), chunk_size=64, sign=SIGNER)
    return [signed.getvalue()]


def _mldsa_keys(data: bytes) -> None:
    for parse in (MLDSAPublicKey.from_der, MLDSAPrivateKey.from_der,
                  lambda d: MLDSAPrivateKey.from_der(d, PASSWORD)):
        try:
            parse(data)
        except VeloraError:
            pass
    text = data.decode("latin-1")
    for parse_pem in (MLDSAPublicKey.from_pem, MLDSAPrivateKey.from_pem,
                      lambda t: MLDSAPrivateKey.from_pem(t, PASSWORD), MLDSAPublicKey.from_text,
                      MLDSAPrivateKey.from_text):
        try:
            parse_pem(text)
        except VeloraError:
            pass


def _detached(data: bytes) -> None:
    try:
        detached.verify(io.BytesIO(FILE), data, TRUSTED)
    except VeloraError:
        pass


def _signed_file(data: bytes) -> None:
    out = io.BytesIO()
    try:
        velora.decrypt_file(io.BytesIO(data), out, KEM, verify=TRUSTED)
    except VeloraError:
        return  # refused

    # Accepted with the trusted signer: only the signed plaintext can be it.
    if out.getvalue() != PLAINTEXT:
        raise AssertionError("a file that is not the signed one was accepted with the trusted signer")


TARGETS = {"mldsa_keys": _mldsa_keys, "detached": _detached, "signed_file": _signed_file}


def main() -> None:
    if len(sys.argv) < 3 or sys.argv[1] not in TARGETS:
        raise SystemExit(__doc__)
    target, corpus = sys.argv[1], Path(sys.argv[2])
    corpus.mkdir(parents=True, exist_ok=True)
    if not any(corpus.iterdir()):
        for i, seed in enumerate(_seeds(target)):
            (corpus / f"seed-{i}").write_bytes(seed)
    one = TARGETS[target]
    atheris.Setup([sys.argv[0], str(corpus), *sys.argv[3:]], lambda data: one(bytes(data)))
    atheris.Fuzz()


if __name__ == "__main__":
    main()
