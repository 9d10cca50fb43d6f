#!/usr/bin/env python3
"""ML-DSA key generation, signing and verification: velora against cryptography and pqcrypto, from Python.

Each operation runs in batches on the same inputs (a 1 KiB message, an empty
context); the figure is the median over the batches of the processor time per
call (this process's CPU time, less disturbed than wall time on a shared
machine), in microseconds, with the ratio peer / velora (above 1: velora
faster). The libraries' batches alternate. pqcrypto (PQClean's code) is the
second independent peer where it installs; it draws its keys at random, so its
key generation row times that. liboqs has no build for this machine in the
registries the project installs from (Debian 12 has no package; liboqs-python
fetches the C library from GitHub when first imported), so it has no column.
Signing is hedged (the default of both). BENCH_MLDSA_SECONDS sets the time per
operation (default 1.0).
"""

from __future__ import annotations

import os
import statistics
import time
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor

from cryptography.hazmat.primitives.asymmetric import mldsa as crypto_mldsa

from velora.mldsa import MLDSAPrivateKey

SECONDS = float(os.environ.get("BENCH_MLDSA_SECONDS", "1.0"))
CLASSES = {44: crypto_mldsa.MLDSA44PrivateKey, 65: crypto_mldsa.MLDSA65PrivateKey, 87: crypto_mldsa.MLDSA87PrivateKey}


def batch_size(fn: Callable[[], object]) -> int:
    fn()
    start = time.process_time()
    n = 0
    while time.process_time() - start < 0.02:
        fn()
        n += 1
    return max(1, n)


def per_call(*fns: Callable[[], object]) -> list[float]:
    """Median CPU microseconds per call of each, over alternating batches filling len(fns) x SECONDS."""
    sizes = [batch_size(fn) for fn in fns]
    samples: list[list[float]] = [[] for _ in fns]
    end = time.process_time() + len(fns) * SECONDS
    while time.process_time() < end or min(len(s) for s in samples) < 5:
        for k, fn in enumerate(fns):
            t0 = time.process_time()
            for _ in range(sizes[k]):
                fn()
            samples[k].append((time.process_time() - t0) / sizes[k] * 1e6)
    return [statistics.median(s) for s in samples]


def pqcrypto_rows(level: int, message: bytes) -> list[Callable[[], object]] | None:
    """pqcrypto's keygen, sign and verify at `level`, or None where it does not import."""
    try:
        import importlib

        m = importlib.import_module(f"pqcrypto.sign.ml_dsa_{level}")
    except ImportError:
        return None
    pk, sk = m.keygen()
    sig = m.sign(sk, message)
    return [m.keygen, lambda: m.sign(sk, message), lambda: m.verify(pk, message, sig)]


def main() -> int:
    message = os.urandom(1024)
    seed = os.urandom(32)
    print(f"{'operation':<22}{'velora us':>12}{'cryptography us':>18}{'ratio':>8}{'pqcrypto us':>14}{'ratio':>8}")
    for level, cls in CLASSES.items():
        ours = MLDSAPrivateKey.from_seed(seed, level)  # type: ignore[arg-type]
        theirs = cls.from_seed_bytes(seed)
        our_sig = ours.sign(message)
        their_sig = theirs.sign(message)
        rows = [
            ("keygen", lambda: MLDSAPrivateKey.from_seed(seed, level), lambda: cls.from_seed_bytes(seed)),  # type: ignore[arg-type]
            ("sign", lambda: ours.sign(message), lambda: theirs.sign(message)),
            ("verify", lambda: ours.public_key().verify(our_sig, message),
             lambda: theirs.public_key().verify(their_sig, message)),
        ]
        second = pqcrypto_rows(level, message)
        for i, (name, mine, peer) in enumerate(rows):
            if second is None:
                a, b = per_call(mine, peer)
                tail = f"{'not installed':>22}"
            else:
                a, b, c = per_call(mine, peer, second[i])
                tail = f"{c:>14.1f}{c / a:>8.2f}"
            print(f"{f'ML-DSA-{level} {name}':<22}{a:>12.1f}{b:>18.1f}{b / a:>8.2f}{tail}")
    # Signing on two threads (the interpreter lock is released in the engine): wall time of
    # 2n signatures on one thread against n on each of two, median of 5 runs.
    key = MLDSAPrivateKey.from_seed(seed, 65)
    n = 200

    def sign_n(count: int) -> None:
        for _ in range(count):
            key.sign(message)

    def wall(fn: Callable[[], object]) -> float:
        runs = []
        for _ in range(5):
            t0 = time.perf_counter()
            fn()
            runs.append(time.perf_counter() - t0)
        return statistics.median(runs)

    with ThreadPoolExecutor(2) as pool:
        one = wall(lambda: sign_n(2 * n))
        two = wall(lambda: list(pool.map(sign_n, [n, n])))
    print(f"ML-DSA-65 sign, 2 threads: {one / two:.2f}x the signatures per second of 1 thread "
          f"({os.cpu_count()} CPUs; load average {os.getloadavg()[0]:.1f})")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
