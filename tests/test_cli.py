"""The `velora` command line, run as a user runs it: subprocesses, pipes, a pseudo-terminal."""

from __future__ import annotations

import fcntl
import io
import os
import pty
import random
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

import pytest

import velora
from velora.files import native

import file_oracle

VELORA = [sys.executable, "-m", "velora"]
LEVELS = (512, 768, 1024)


def run(*args: str, input: bytes | None = None, cwd=None, **kw) -> subprocess.CompletedProcess:
    return subprocess.run([*VELORA, *map(str, args)], input=input, capture_output=True, cwd=cwd, timeout=120,
                          **kw)


def ok(*args: str, input: bytes | None = None, cwd=None) -> subprocess.CompletedProcess:
    done = run(*args, input=input, cwd=cwd)
    assert done.returncode == 0, done.stderr.decode()
    return done


def one_error_line(done: subprocess.CompletedProcess, status: int = 1) -> str:
    err = done.stderr.decode()
    assert done.returncode == status, (done.returncode, err)
    assert "Traceback" not in err
    lines = err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("velora: error: "), err
    return lines[0]


def seed_for(level: int) -> bytes:
    return bytes([level & 0xFF, 7]) * 32


@pytest.fixture(scope="module")
def recipients() -> dict[int, str]:
    return {lv: velora.PrivateKey.from_seed(seed_for(lv), lv).public_key().to_text() for lv in LEVELS}


# ---- without key files -------------------------------------------------------------


@pytest.mark.parametrize("level", LEVELS)
def test_encrypt_from_stdin_to_stdout_reads_with_the_oracle(level, recipients, tmp_path):
    data = os.urandom(3000)
    out = ok("encrypt", "-r", recipients[level], "--chunk-size", "1000", input=data).stdout
    assert file_oracle.decrypt(out, seed_for(level)) == data
    armored = ok("encrypt", "-a", "-r", recipients[level], input=data).stdout
    assert armored.startswith(b"-----BEGIN VELORA ENCRYPTED FILE-----\n")
    assert file_oracle.decrypt(file_oracle.dearmor(armored), seed_for(level)) == data
    (tmp_path / "in").write_bytes(data)
    ok("encrypt", "-r", recipients[level], "-o", tmp_path / "out.vlr", tmp_path / "in")
    assert file_oracle.decrypt((tmp_path / "out.vlr").read_bytes(), seed_for(level)) == data
    listing = ok("inspect", tmp_path / "out.vlr").stdout.decode()
    assert f"ML-KEM-{level}" in listing and "3000 bytes in 1 chunks" in listing


def test_recipient_lists_with_comments(recipients, tmp_path):
    lst = tmp_path / "recipients.txt"
    lst.write_text(f"# alice\n\n  {recipients[768]}  \n")
    out = ok("encrypt", "-R", lst, input=b"x").stdout
    assert file_oracle.decrypt(out, seed_for(768)) == b"x"
    assert ok("encrypt", "-R", "-", tmp_path / "recipients.txt", input=lst.read_bytes()).stdout


def test_console_script_is_installed(recipients):
    script = os.path.join(os.path.dirname(sys.executable), "velora")
    done = subprocess.run([script, "encrypt", "-a", "-r", recipients[512]], input=b"hi", capture_output=True)
    assert done.returncode == 0 and done.stdout.startswith(b"-----BEGIN")


# ---- error table ---------------------------------------------------------------------

FILE_ERRORS = [
    # (name, arguments (FILE = a valid encrypted file; R = a recipient), stdin, status, part of the message)
    ("missing input", ["encrypt", "-r", "R", "nonexistent"], None, 1, "cannot open 'nonexistent'"),
    ("no recipient", ["encrypt"], b"x", 1, "no recipient"),
    ("unknown recipient", ["encrypt", "-r", "xyz1abc"], b"x", 1, "unknown recipient 'xyz1abc'"),
    ("malformed age recipient", ["encrypt", "-r", "age1xyz"], b"x", 1, "invalid age recipient text"),
    ("truncated recipient", ["encrypt", "-r", "R[:-10]"], b"x", 1, "ML-KEM-768 recipient text: it fails its checksum"),
    ("bad recipient base64", ["encrypt", "-r", "mlkem768:@@@"], b"x", 1, "malformed mlkem recipient"),
    ("velora and age recipients", ["encrypt", "-r", "R", "-r", "AGE"], b"x", 1, "cannot share one file"),
    ("missing recipients file", ["encrypt", "-R", "nonexistent"], b"x", 1, "cannot read recipients file"),
    ("empty recipients file", ["encrypt", "-R", "EMPTY"], b"x", 1, "no recipient in the file"),
    ("recipients and input on stdin", ["encrypt", "-R", "-"], b"x", 1, "standard input is already used"),
    ("bad chunk size", ["encrypt", "-r", "R", "--chunk-size", "7"], b"x", 1, "chunk_size must be"),
    ("not a velora file", ["inspect"], b"hello world", 1, "not a velora or age encrypted file"),
    ("empty input", ["inspect"], b"", 1, "empty input"),
    # version 1 files (readers keep reading them): their frame structure
    ("truncated", ["inspect", "V1FILE[:-5]"], None, 1, "damaged file: truncated"),
    ("trailing data", ["inspect", "V1FILE+x"], None, 1, "damaged file: trailing data"),
    ("version byte", ["inspect", "V1FILE@8=3"], None, 1, "unsupported velora file version 3"),
    ("level field", ["inspect", "V1FILE@10=1"], None, 1, "invalid ML-KEM level 769"),
    # version 2 files (what encrypt writes): the header's fields
    ("v2 version byte", ["inspect", "FILE@8=3"], None, 1, "unsupported velora file version 3"),
    ("v2 chunk size", ["inspect", "FILE@9=255"], None, 1, "invalid chunk size"),
    ("v2 recipient count", ["inspect", "FILE@13=255"], None, 1, "invalid recipient count"),
    ("v2 recipient kind", ["inspect", "FILE@15=9"], None, 1, "unknown recipient kind 0x09"),
    ("v2 truncated header", ["inspect", "FILE[:1000]"], None, 1, "header is incomplete"),
    ("v2 cut payload", ["inspect", "FILE[:-30]"], None, 1, "no writer produces"),
    ("unknown command", ["frobnicate"], None, 2, "invalid choice"),
    ("unknown option", ["encrypt", "--frobnicate"], None, 2, "unrecognized arguments"),
    ("no identity", ["decrypt", "FILE"], None, 1, "no identity"),
    ("missing identity file", ["decrypt", "-i", "nonexistent", "FILE"], None, 1, "cannot read identity file"),
    ("garbage identity file", ["decrypt", "-i", "EMPTY", "FILE"], None, 1, "identity file"),
    ("output directory", ["encrypt", "-r", "R", "-o", "."], b"x", 1, "Is a directory"),
]


def v1_file(recipient: str, data: bytes, chunk_size: int = 1024 * 1024) -> bytes:
    """A version 1 file, as earlier versions wrote them (readers keep reading them)."""
    from velora.cli.recipients import parse_recipient
    from velora.files.transfer import encrypt_with

    out = io.BytesIO()
    key = parse_recipient(recipient)
    assert isinstance(key, velora.PublicKey)
    encrypt_with(io.BytesIO(data), out, native.NativeSealer(key, chunk_size), None, None)
    return out.getvalue()


def _materialise(arg: str, tmp_path, good: bytes, recipient: str) -> str:
    if arg == "AGE":
        from velora import age

        return str(age.X25519Identity.generate().recipient())
    if arg.startswith("V1FILE"):
        return _materialise(arg[2:], tmp_path, v1_file(recipient, b"some plaintext"), recipient)
    if arg.startswith("R"):
        return eval(repr(recipient) + arg[1:]) if arg != "R" else recipient  # "R[:-10]"
    if arg == "EMPTY":
        (tmp_path / "empty").write_bytes(b"")
        return str(tmp_path / "empty")
    if arg.startswith("FILE"):
        data = good
        rest = arg[4:]
        if rest.startswith("[:"):
            data = data[: int(rest[2:-1])]
        elif rest == "+x":
            data += b"x"
        elif rest.startswith("@"):
            pos, value = rest[1:].split("=")
            data = data[: int(pos)] + bytes([int(value)]) + data[int(pos) + 1 :]
        path = tmp_path / "file.vlr"
        path.write_bytes(data)
        return str(path)
    return arg


@pytest.mark.parametrize("name,args,stdin,status,message", FILE_ERRORS, ids=[c[0] for c in FILE_ERRORS])
def test_error_table(name, args, stdin, status, message, recipients, tmp_path):
    good = ok("encrypt", "-r", recipients[768], input=b"some plaintext").stdout
    argv = [_materialise(a, tmp_path, good, recipients[768]) for a in args]
    line = one_error_line(run(*argv, input=stdin, cwd=tmp_path), status)
    assert message in line, line


# ---- damage through the command line --------------------------------------------------


def test_damaged_files_fail_through_the_command_line(recipients, tmp_path):
    """Decrypting needs a key file; here the structure checks that need none, through inspect and decrypt."""
    data = os.urandom(5 * 64 + 3)
    good = v1_file(recipients[512], data, 64)  # version 1: its frames have lengths to cut at
    rng = random.Random(3)
    boundaries = []
    pos = 11 + native.stream_header_size(512)
    while pos < len(good):
        boundaries.append(pos)
        pos += 4 + struct.unpack_from(">I", good, pos)[0] + 16
    for cut in boundaries + rng.sample(range(len(good)), 8):
        one_error_line(run("inspect", input=good[:cut]))
    one_error_line(run("inspect", input=good + b"\0"))


# ---- terminals -------------------------------------------------------------------------


def _run_on_pty(argv: list[str], *, stdout_tty: bool, stderr_tty: bool, stdin: bytes = b"") -> tuple[int, bytes, bytes]:
    """Runs velora with standard output and/or error on a 24 x 80 pseudo-terminal: (status, terminal, pipes)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    proc = subprocess.Popen([*VELORA, *argv], stdin=subprocess.PIPE,
                            stdout=slave if stdout_tty else subprocess.PIPE,
                            stderr=slave if stderr_tty else subprocess.PIPE)
    os.close(slave)
    piped: list[bytes] = []

    def feed() -> None:
        proc.stdin.write(stdin)  # type: ignore[union-attr]
        proc.stdin.close()  # type: ignore[union-attr]

    def drain(pipe) -> None:
        piped.append(pipe.read())

    threads = [threading.Thread(target=feed)]
    threads += [threading.Thread(target=drain, args=(p,)) for p in (proc.stdout, proc.stderr) if p is not None]
    for t in threads:
        t.start()
    tty = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every writer of the terminal is gone
            break
        if not chunk:
            break
        tty += chunk
    for t in threads:
        t.join(60)
    proc.wait(60)
    os.close(master)
    return proc.returncode, tty, b"".join(piped)


def test_progress_bar_on_a_terminal_only(recipients, keyfiles, tmp_path):
    key_path, recipient = keyfiles[768]
    big = tmp_path / "big.bin"
    big.write_bytes(os.urandom(24 * 1024 * 1024))
    argv = ["encrypt", "-r", recipient, "-o", str(tmp_path / "big.vlr"), str(big)]
    status, tty, _ = _run_on_pty(argv, stdout_tty=False, stderr_tty=True)
    assert status == 0
    assert b"encrypting" in tty and b"%|" in tty, tty[:400]
    status, tty, out = _run_on_pty(["decrypt", "-i", str(key_path), str(tmp_path / "big.vlr")], stdout_tty=False,
                                   stderr_tty=True)
    assert status == 0 and b"decrypting" in tty and b"%|" in tty and len(out) == 24 * 1024 * 1024
    done = run("decrypt", "-i", key_path, "-o", tmp_path / "back.bin", tmp_path / "big.vlr")
    assert done.returncode == 0 and done.stderr == b""
    done = run(*argv)
    assert done.returncode == 0 and done.stderr == b""
    status, tty, _ = _run_on_pty([*argv[:1], "--quiet", *argv[1:]], stdout_tty=False, stderr_tty=True)
    assert status == 0 and tty == b""
    # size unknown (standard input is a pipe): no bar
    status, tty, out = _run_on_pty(["encrypt", "-r", recipients[768]], stdout_tty=False, stderr_tty=True,
                                   stdin=b"x" * 20000)
    assert status == 0 and tty == b"" and out


def test_binary_output_to_a_terminal_is_refused(recipients):
    status, tty, _ = _run_on_pty(["encrypt", "-r", recipients[512]], stdout_tty=True, stderr_tty=False, stdin=b"x")
    assert status == 1
    status, tty, err = _run_on_pty(["encrypt", "-r", recipients[512]], stdout_tty=False, stderr_tty=True, stdin=b"x")
    assert status == 0
    status, tty, _ = _run_on_pty(["encrypt", "-a", "-r", recipients[512]], stdout_tty=True, stderr_tty=False,
                                 stdin=b"x")
    assert status == 0 and b"BEGIN VELORA ENCRYPTED FILE" in tty
    status, tty, _ = _run_on_pty(["encrypt", "-o", "-", "-r", recipients[512]], stdout_tty=True,
                                 stderr_tty=False, stdin=b"x")
    assert status == 0 and tty.startswith(native.MAGIC.replace(b"\n", b"\r\n")[:4])


def test_refusal_message_on_a_terminal(recipients):
    master, slave = pty.openpty()
    proc = subprocess.run([*VELORA, "encrypt", "-r", recipients[512]], input=b"x", stdout=slave,
                          stderr=subprocess.PIPE, timeout=60)
    os.close(slave)
    os.close(master)
    one_error_line(proc)
    assert b"refusing to write binary output to a terminal" in proc.stderr


# ---- killed midway ---------------------------------------------------------------------




def _age_identity():
    from velora import age

    return age.X25519Identity(bytes(range(32)))


@pytest.mark.parametrize("call", ["velora.decrypt_file", "velora.age.decrypt_file", "velora.age.encrypt_file"])
def test_file_function_killed_midway_leaves_nothing(tmp_path, call):
    """The file function killed by SIGKILL from its own progress callback, halfway through."""
    key = velora.PrivateKey.from_seed(seed_for(768), 768)
    identity = _age_identity()
    plain = _random_file(tmp_path / "plain", 8)
    if call == "velora.decrypt_file":
        src = tmp_path / "in.vlr"
        velora.encrypt_file(plain, src, key.public_key())
        work = f"velora.decrypt_file(SRC, DST, velora.PrivateKey.from_seed({seed_for(768)!r}, 768), progress=progress)"
    elif call == "velora.age.decrypt_file":
        src = tmp_path / "in.age"
        velora.age.encrypt_file(plain, src, [identity.recipient()])
        work = f"velora.age.decrypt_file(SRC, DST, [velora.age.parse_identity({str(identity)!r})], progress=progress)"
    else:
        src = tmp_path / "in.bin"
        os.rename(plain, src)
        work = f"velora.age.encrypt_file(SRC, DST, [velora.age.parse_recipient({str(identity.recipient())!r})], progress=progress)"
    if plain.exists():
        os.unlink(plain)
    for existing in (None, b"old content"):
        dst = tmp_path / "out.bin"
        if existing is not None:
            dst.write_bytes(existing)
        code = (
            "import os, signal, sys, velora, velora.age\n"
            f"SRC, DST = {str(src)!r}, {str(dst)!r}\n"
            "def progress(done, total):\n"
            "    if done >= total // 2:\n"
            "        os.kill(os.getpid(), signal.SIGKILL)\n"
            f"{work}\n"
        )
        proc = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=60)
        assert proc.returncode == -signal.SIGKILL, proc.stderr
        if existing is None:
            assert not dst.exists()
        else:
            assert dst.read_bytes() == existing
        assert sorted(os.listdir(tmp_path)) == sorted([src.name] + (["out.bin"] if existing else []))


def _random_file(path, mib: int):
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1024 * 1024))
    return path


def test_cli_decrypt_killed_midway_leaves_nothing(keyfiles, tmp_path):
    """velora decrypt -o, fed through a pipe, killed with SIGKILL after half the file went in."""
    key_path, recipient = keyfiles[768]
    blob = ok("encrypt", "-r", recipient, input=os.urandom(16 * 1024 * 1024)).stdout
    for existing in (None, b"old content"):
        dst = tmp_path / "out.bin"
        if existing is not None:
            dst.write_bytes(existing)
        proc = subprocess.Popen([*VELORA, "decrypt", "-i", str(key_path), "-o", str(dst)], stdin=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        proc.stdin.write(blob[: len(blob) // 2])  # type: ignore[union-attr]
        proc.stdin.flush()  # type: ignore[union-attr]
        time.sleep(0.2)  # let it decrypt what it has
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(30)
        proc.stdin.close()  # type: ignore[union-attr]
        if existing is None:
            assert not dst.exists()
        else:
            assert dst.read_bytes() == existing
        assert [n for n in os.listdir(tmp_path) if n.startswith(".")] == []


# ---- with key files (keygen, pubkey, decrypt) ---------------------------------------------


@pytest.fixture(scope="module")
def keyfiles(tmp_path_factory) -> dict[int, tuple[object, str]]:
    """(private key file, one-line recipient) per level, made by velora keygen."""
    d = tmp_path_factory.mktemp("keys")
    out = {}
    for lv in LEVELS:
        path = d / f"key{lv}.pem"
        done = ok("keygen", "-l", str(lv), "-o", path)
        line = done.stderr.decode().strip()
        assert line.startswith(f"Public key: mlkem{lv}pub1")
        assert (os.stat(path).st_mode & 0o777) == 0o600
        out[lv] = (path, line.split(": ", 1)[1])
    return out


@pytest.mark.parametrize("level", LEVELS)
def test_round_trip_through_pipes_with_key_files(level, keyfiles, tmp_path):
    key_path, recipient = keyfiles[level]
    assert ok("pubkey", key_path).stdout.decode() == recipient + "\n"
    pem = ok("pubkey", "--pem", key_path).stdout
    (tmp_path / "pub.pem").write_bytes(pem)
    key = velora.load_private_key(key_path.read_bytes())
    assert pem.startswith(b"-----BEGIN PUBLIC KEY-----") and velora.load_public_key(pem) == key.public_key()
    for data in (b"", os.urandom(1), os.urandom(3 * 1024 * 1024 + 5)):
        for enc_args in (["-r", recipient], ["-R", str(tmp_path / "pub.pem")], ["-a", "-r", recipient]):
            blob = ok("encrypt", *enc_args, input=data).stdout
            assert ok("decrypt", "-i", key_path, input=blob).stdout == data
        assert file_oracle.decrypt(blob if not blob.startswith(b"-----") else file_oracle.dearmor(blob),
                                   key.seed) == data
    (tmp_path / "plain").write_bytes(data)
    ok("encrypt", "-r", recipient, "-o", tmp_path / "c.vlr", tmp_path / "plain")
    ok("decrypt", "-i", key_path, "-o", tmp_path / "back", tmp_path / "c.vlr")
    assert (tmp_path / "back").read_bytes() == data


def test_keygen_to_standard_output_and_never_over_a_file(keyfiles, tmp_path):
    done = ok("keygen", "-l", "512")
    assert done.stdout.startswith(b"# created: ") and b"\n-----BEGIN PRIVATE KEY-----\n" in done.stdout
    assert velora.load_private_key(done.stdout).level == 512
    key_path, _ = keyfiles[512]
    before = key_path.read_bytes()
    assert "already exists" in one_error_line(run("keygen", "-o", key_path))
    assert key_path.read_bytes() == before


def test_passphrase_protected_identity(tmp_path):
    pw = tmp_path / "pw"
    pw.write_bytes(b"correct horse battery staple\n")
    key_path = tmp_path / "key.pem"
    recipient = ok("keygen", "-t", "mlkem768", "-p", "--passphrase-file", pw, "-o", key_path
                   ).stderr.decode().split(": ", 1)[1].strip()
    assert b"\n-----BEGIN ENCRYPTED PRIVATE KEY-----\n" in key_path.read_bytes()
    blob = ok("encrypt", "-r", recipient, input=b"secret").stdout
    (tmp_path / "c.vlr").write_bytes(blob)
    assert ok("decrypt", "-i", key_path, "--passphrase-file", pw, tmp_path / "c.vlr").stdout == b"secret"
    r, w = os.pipe()
    os.write(w, b"correct horse battery staple\n")
    os.close(w)
    done = subprocess.run([*VELORA, "decrypt", "-i", str(key_path), "--passphrase-file", f"/dev/fd/{r}",
                           str(tmp_path / "c.vlr")], capture_output=True, pass_fds=(r,), timeout=60)
    os.close(r)
    assert done.returncode == 0 and done.stdout == b"secret"
    (tmp_path / "bad").write_bytes(b"wrong\n")
    assert "wrong password" in one_error_line(run("decrypt", "-i", key_path, "--passphrase-file",
                                                  tmp_path / "bad", tmp_path / "c.vlr"))
    # no terminal to ask on (the test runs without one): refused, standard input is not read
    done = run("decrypt", "-i", key_path, tmp_path / "c.vlr", start_new_session=True)
    assert "no terminal" in one_error_line(done)
    assert "wrong password" in one_error_line(run("pubkey", "--passphrase-file", tmp_path / "bad", key_path))


KEY_ERRORS = [
    ("wrong key", "WRONG", "FILE", "no identity matches"),
    ("wrong level", "K512", "FILE", "encrypted to ML-KEM-768 keys"),
    ("bit flip", "K768", "FLIP", "DecryptionError"),
    ("header bit flip", "K768", "HEADFLIP", "no identity matches"),
    ("truncated", "K768", "CUT", "truncated"),
    ("trailing data", "K768", "TRAIL", "trailing data"),
    ("version 1: wrong key", "WRONG", "V1", "wrong key"),
    ("version 1: changed level", "K768", "LEVEL", "encrypted to an ML-KEM-512 key"),
    ("not encrypted", "K768", "PLAIN", "not a velora"),
    ("identity is a public key", "PUB", "FILE", "holds a public key"),
    ("identity is a one-line recipient", "LINE", "FILE", "holds a public key"),
]


@pytest.mark.parametrize("name,identity,source,message", KEY_ERRORS, ids=[c[0] for c in KEY_ERRORS])
def test_decrypt_error_table(name, identity, source, message, keyfiles, tmp_path):
    key_path, recipient = keyfiles[768]
    data = os.urandom(200)
    good = ok("encrypt", "-r", recipient, "--chunk-size", "64", input=data).stdout
    v1 = v1_file(recipient, data, 64)
    flip = len(good) - 30  # in the payload
    variants = {
        "FILE": good, "CUT": good[: len(good) - 20], "TRAIL": good + b"\n", "PLAIN": data,
        "FLIP": good[:flip] + bytes([good[flip] ^ 4]) + good[flip + 1 :],
        "HEADFLIP": good[:500] + bytes([good[500] ^ 4]) + good[501:],  # in the recipient entry
        "V1": v1, "LEVEL": v1[:9] + b"\x02\x00" + v1[11:],
    }
    src = tmp_path / "in.vlr"
    src.write_bytes(variants[source])
    if identity == "WRONG":
        ok("keygen", "-t", "mlkem768", "-o", tmp_path / "other.pem")
        ident = tmp_path / "other.pem"
    elif identity == "PUB":
        (tmp_path / "pub.pem").write_bytes(ok("pubkey", "--pem", key_path).stdout)
        ident = tmp_path / "pub.pem"
    elif identity == "LINE":
        (tmp_path / "pub.txt").write_text(recipient + "\n")
        ident = tmp_path / "pub.txt"
    else:
        ident = keyfiles[int(identity[1:])][0]
    dst = tmp_path / "out.bin"
    dst.write_bytes(b"keep me")
    line = one_error_line(run("decrypt", "-i", ident, "-o", dst, src))
    assert message.lower() in line.lower() or (message == "DecryptionError" and "authenticat" in line), line
    assert dst.read_bytes() == b"keep me"


def test_plaintext_typed_on_a_terminal_ends_at_the_first_end_of_file(recipients):
    """Encrypting what is typed: one ^D ends the input (no second read after the end)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([*VELORA, "encrypt", "-r", recipients[768]], stdin=slave, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    os.close(slave)
    os.write(master, b"hello\n\x04")
    try:
        out, err = proc.communicate(timeout=20)
    finally:
        os.close(master)
    assert proc.returncode == 0, err
    assert file_oracle.decrypt(out, seed_for(768)) == b"hello\n"


def test_older_key_forms(tmp_path):
    """The ML-KEM PUBLIC KEY armour as a recipients file, the VLPK blob and its armour as identities."""
    pair = velora.generate_keypair(velora.SecurityLevel.ML_KEM_1024)
    (tmp_path / "pub.txt").write_text(pair.public_key_pem())
    (tmp_path / "key.vlpk").write_bytes(pair.export_secret_key_raw(b"old secret"))
    (tmp_path / "key.txt").write_text(pair.export_secret_key_pem(b"old secret"))
    (tmp_path / "pw").write_bytes(b"old secret\n")
    blob = ok("encrypt", "-R", tmp_path / "pub.txt", input=b"legacy").stdout
    (tmp_path / "c.vlr").write_bytes(blob)
    for identity in ("key.vlpk", "key.txt"):
        done = ok("decrypt", "-i", tmp_path / identity, "--passphrase-file", tmp_path / "pw", tmp_path / "c.vlr")
        assert done.stdout == b"legacy"
