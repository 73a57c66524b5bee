# SPDX-License-Identifier: Apache-2.0
"""Keys in the standard formats, in memory and from numbers; fingerprints; digest and file
signatures; ``python3 -m quorvane``."""

import hashlib
import io
import os
import stat
import subprocess
import sys
from pathlib import Path

import pytest
from cryptography.hazmat.primitives import serialization

import quorvane

MESSAGE = b"a message to sign\n" * 40
PASSPHRASE = b"a passphrase of some length"


@pytest.fixture(scope="module")
def pair():
    return quorvane.RSAKey.generate(bits=2048)


@pytest.mark.parametrize("format", quorvane.PUBLIC_FORMATS)
def test_public_formats_round_trip(pair, format):
    pub = pair.public_key
    back = quorvane.RSAPubKey.import_key(pub.export(format), format)
    assert (back.n, back.e) == (pub.n, pub.e)


@pytest.mark.parametrize("format", quorvane.PRIVATE_FORMATS)
def test_private_formats_round_trip(pair, format):
    back = quorvane.RSAKey.import_key(pair.export(format, unencrypted=True), format)
    assert back.private_text() == pair.private_text()
    assert back.sign(MESSAGE) == pair.sign(MESSAGE)


def test_private_keys_leave_in_the_clear_only_when_asked_to(pair):
    with pytest.raises(ValueError, match="leaves in the clear only when asked to"):
        pair.export("pkcs8-pem")
    with pytest.raises(ValueError, match="unknown key format `pem'"):
        pair.public_key.export("pem")
    with pytest.raises(quorvane.Error, match="only PKCS#8"):
        pair.export("jwk", passphrase=PASSPHRASE)


@pytest.mark.parametrize("kdf", ["scrypt", "pbkdf2"])
@pytest.mark.parametrize("format", ["pkcs8-pem", "pkcs8-der"])
def test_pyca_cryptography_reads_the_encrypted_pkcs8(pair, format, kdf):
    data = pair.export(format, passphrase=PASSPHRASE, kdf=kdf)
    load = (
        serialization.load_pem_private_key
        if format.endswith("pem")
        else serialization.load_der_private_key
    )
    theirs = load(data, password=PASSPHRASE)
    assert theirs.public_key().public_numbers().n == pair.public_key.n
    ours = quorvane.RSAKey.import_key(data, format, passphrase=PASSPHRASE)
    assert theirs.private_numbers().d == int(ours.private_text().split(b"\n")[0])
    # Our signature is a raw PKCS#1 v1.5 one over the bare digest: theirs with Prehashed
    # would put the DigestInfo in front, so the check is the public operation itself.
    signature = int.from_bytes(pair.sign(MESSAGE), "big")
    numbers = theirs.public_key().public_numbers()
    em = pow(signature, numbers.e, numbers.n).to_bytes(256, "big")
    assert em.endswith(hashlib.sha512(MESSAGE).digest())
    with pytest.raises((ValueError, TypeError)):
        load(data, password=b"wrong")
    with pytest.raises(quorvane.Error, match="wrong passphrase or damaged key"):
        quorvane.RSAKey.import_key(data, format, passphrase=b"wrong")


def test_keys_made_by_pyca_cryptography_import_and_sign(tmp_path):
    from cryptography.hazmat.primitives.asymmetric import rsa

    theirs = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = theirs.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.BestAvailableEncryption(PASSPHRASE),
    )
    key = quorvane.RSAKey.import_key(pem, "pkcs8-pem", passphrase=PASSPHRASE)
    spki = theirs.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo
    )
    pub = quorvane.RSAPubKey.import_key(spki, "spki-der")
    pub.verify(MESSAGE, key.sign(MESSAGE))
    assert pub.fingerprint() == hashlib.sha256(spki).hexdigest()
    numbers = theirs.private_numbers()
    made = quorvane.RSAKey.from_numbers(
        numbers.public_numbers.n, numbers.public_numbers.e, numbers.d, numbers.p, numbers.q
    )
    assert made.sign(MESSAGE) == key.sign(MESSAGE)


def test_texts_numbers_and_recovery(pair, tmp_path):
    pair.write(tmp_path / "k.pub", tmp_path / "k")
    assert pair.public_key.text() == (tmp_path / "k.pub").read_bytes()
    assert pair.private_text() == (tmp_path / "k").read_bytes()
    parsed = quorvane.RSAKey.parse(pair.public_key.text(), pair.private_text().decode())
    assert parsed.sign(MESSAGE) == pair.sign(MESSAGE)
    with pytest.raises(quorvane.Error, match="^public key text: line 1: not a decimal integer$"):
        quorvane.RSAPubKey.parse(b"12\r\n3")
    pub = quorvane.RSAPubKey.from_numbers(pair.public_key.n, 65537)
    assert pub.fingerprint() == pair.public_key.fingerprint()
    assert pub.fingerprint("openssh").startswith("SHA256:")
    with pytest.raises(quorvane.Error, match="the public exponent is even"):
        quorvane.RSAPubKey.from_numbers(pair.public_key.n, 4)
    recovered = quorvane.RSAKey.recover_public(tmp_path / "k")
    assert recovered.text() == pair.public_key.text()
    des = quorvane.DESKey.from_bytes(bytes(range(24)))
    assert des.decrypt(des.encrypt(MESSAGE)) == MESSAGE
    with pytest.raises(quorvane.Error, match=r"invalid Triple-DES key size 23 \(want 24 bytes\)"):
        quorvane.DESKey.from_bytes(bytes(23))


@pytest.mark.parametrize("size", [0, 1, 63, 64, 65, (1 << 20) + 1])
def test_message_digest_and_file_signatures_are_one(pair, size):
    message = bytes(i * 7 % 251 for i in range(size))
    signature = pair.sign(message)
    assert pair.sign_digest(hashlib.sha512(message).digest()) == signature
    assert pair.sign_file(io.BytesIO(message)) == signature
    pair.public_key.verify_file(io.BytesIO(message), signature)
    pair.public_key.verify_digest(hashlib.sha512(message).digest(), signature)
    with pytest.raises(quorvane.InvalidSignature):
        pair.public_key.verify_file(io.BytesIO(message + b"x"), signature)


@pytest.mark.parametrize("size", [0, 63, 65])
def test_digests_of_other_lengths_are_refused(pair, size):
    with pytest.raises(quorvane.Error, match=f"the digest is {size} bytes"):
        pair.sign_digest(bytes(size))


def test_text_files_are_refused_by_the_file_signatures(pair):
    with pytest.raises(TypeError, match="binary mode"):
        pair.sign_file(io.StringIO("text"))


def test_exclusive_writes_refuse_a_file_already_there(pair, tmp_path):
    (tmp_path / "taken").write_bytes(b"old")
    for write in (
        lambda path: pair.public_key.write(path, exclusive=True),
        lambda path: quorvane.DESKey.from_bytes(bytes(range(24))).write(path, exclusive=True),
        lambda path: pair.write(path, tmp_path / "free", exclusive=True),
    ):
        with pytest.raises(FileExistsError) as raised:
            write(tmp_path / "taken")
        assert raised.value.filename == str(tmp_path / "taken")
        assert (tmp_path / "taken").read_bytes() == b"old"
    # As with every pair write, the private file goes first and stays when the public one fails.
    assert (tmp_path / "free").read_bytes() == pair.private_text()
    pair.write(tmp_path / "new.pub", tmp_path / "new", exclusive=True)
    assert (tmp_path / "new.pub").read_bytes() == pair.public_key.text()
    os.symlink(tmp_path / "nowhere", tmp_path / "link")
    with pytest.raises(FileExistsError):
        pair.public_key.write(tmp_path / "link", exclusive=True)
    assert not (tmp_path / "nowhere").exists()
    pair.public_key.write(tmp_path / "taken")  # the default still replaces
    assert (tmp_path / "taken").read_bytes() == pair.public_key.text()


# ---- python3 -m quorvane ----


def _cli(cwd, *args, stdin=subprocess.DEVNULL):
    return subprocess.run(
        [sys.executable, "-m", "quorvane", *map(str, args)],
        cwd=cwd,
        capture_output=True,
        stdin=stdin,
    )


@pytest.fixture()
def keys(pair, tmp_path):
    pair.write(tmp_path / "k.pub", tmp_path / "k")
    return tmp_path


def test_cli_fingerprint_export_and_import(pair, keys):
    result = _cli(keys, "fingerprint", "k.pub")
    assert (
        result.returncode == 0 and result.stdout == pair.public_key.fingerprint().encode() + b"\n"
    )
    result = _cli(keys, "fingerprint", "--openssh", "k.pub")
    assert result.stdout.decode().strip() == pair.public_key.fingerprint("openssh")
    result = _cli(keys, "export", "spki-der", "k.pub")
    assert result.returncode == 0 and result.stdout == pair.public_key.export("spki-der")
    (keys / "pass").write_bytes(PASSPHRASE + b"\n")
    result = _cli(
        keys, "export", "pkcs8-pem", "k.pub", "k", "--passphrase-file", "pass", "-o", "p8"
    )
    assert result.returncode == 0, result.stderr
    assert stat.S_IMODE(os.stat(keys / "p8").st_mode) & 0o077 == 0
    result = _cli(keys, "import", "pkcs8-pem", "p8", "b.pub", "b", "--passphrase-file", "pass")
    assert result.returncode == 0, result.stderr
    assert (keys / "b").read_bytes() == (keys / "k").read_bytes()
    assert (keys / "b.pub").read_bytes() == (keys / "k.pub").read_bytes()
    result = _cli(keys, "export", "jwk", "k.pub", "k", "--unencrypted")
    assert result.returncode == 0 and b'"d":"' in result.stdout


def test_cli_refuses_with_one_line_and_status_one(keys):
    cases = [
        (("export", "pkcs8-pem", "k.pub", "k"), b"a passphrase is needed"),
        (("export", "pkcs1-pem", "k.pub", "k"), b"pkcs1-pem is never encrypted"),
        (("export", "pkcs8-der", "k.pub"), b"pkcs8-der holds private keys"),
        (("export", "spki-pem", "missing"), b"open missing: No such file or directory"),
        (("export", "pem", "k.pub"), b"invalid choice: 'pem'"),
        (("import", "spki-pem", "k.pub", "x.pub"), b"not a PEM block"),
        (("export", "pkcs8-pem", "k.pub", "k", "--passphrase", "x"), b"unrecognized arguments"),
    ]
    for args, message in cases:
        result = _cli(keys, *args)
        assert result.returncode == 1, args
        assert result.stderr.startswith(b"python3 -m quorvane: ") and message in result.stderr
        assert result.stderr.count(b"\n") == 1, result.stderr


def test_cli_signs_verifies_and_recovers(pair, keys):
    (keys / "msg").write_bytes(MESSAGE)
    result = _cli(keys, "sign", "k.pub", "k", "msg")
    assert result.returncode == 0 and result.stdout == pair.sign(MESSAGE)
    assert _cli(keys, "sign", "k.pub", "k", "msg", "-o", "sig").returncode == 0
    assert _cli(keys, "verify", "k.pub", "msg", "sig").returncode == 0
    (keys / "msg").write_bytes(MESSAGE + b"!")
    result = _cli(keys, "verify", "k.pub", "msg", "sig")
    assert result.returncode == 1
    assert result.stderr == b"python3 -m quorvane: RSA signature verification failed\n"
    assert _cli(keys, "public-from-private", "k", "r.pub").returncode == 0
    assert (keys / "r.pub").read_bytes() == (keys / "k.pub").read_bytes()
