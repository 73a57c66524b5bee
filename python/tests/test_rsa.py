# SPDX-License-Identifier: Apache-2.0
import random
import shutil
import stat
import sys

import pytest

import quorvane

MESSAGE = b"a message to sign\n" * 40


@pytest.fixture(scope="module")
def made_pair(tmp_path_factory):
    """A pair that Python generated and wrote, in a directory of its own."""
    keys = tmp_path_factory.mktemp("python-keys")
    pair = quorvane.RSAKey.generate(bits=1024)
    pair.write(keys / "rsa-key.pub", keys / "rsa-key")
    return pair, keys


def test_tool_pair_signs_as_the_cxx_api_does(tool_keys, helper):
    pair = quorvane.RSAKey.load(tool_keys / "rsa-key.pub", tool_keys / "rsa-key")
    signature = pair.sign(MESSAGE)
    assert signature == helper.output(tool_keys, "sign", MESSAGE)
    assert len(signature) == 128
    assert pair.sign(MESSAGE) == signature
    pair.validate()
    pair.public_key.verify(MESSAGE, signature)
    quorvane.RSAPubKey.load(str(tool_keys / "rsa-key.pub")).verify(MESSAGE, signature)


def test_python_pair_is_read_by_the_cxx_api(made_pair, helper):
    pair, keys = made_pair
    signature = pair.sign(MESSAGE)
    assert helper.output(keys, "sign", MESSAGE) == signature
    assert (
        helper.run(
            keys, "verify", _file(keys, "msg", MESSAGE), _file(keys, "sig", signature)
        ).returncode
        == 0
    )
    assert helper.run(keys, "validate").returncode == 0
    loaded = quorvane.RSAKey.load(keys / "rsa-key.pub", keys / "rsa-key")
    assert loaded.sign(MESSAGE) == signature


def _file(folder, name, data):
    (folder / name).write_bytes(data)
    return folder / name


def test_written_files_have_the_format_and_modes(made_pair, tool_keys, tmp_path):
    pair, keys = made_pair
    public = (keys / "rsa-key.pub").read_text("ascii")
    n, e = public.split("\n")
    assert (int(n), int(e)) == (pair.public_key.n, pair.public_key.e) == (int(n), 65537)
    assert pair.public_key.n.bit_length() == pair.public_key.bits == 1024
    d, p, q = map(int, (keys / "rsa-key").read_text("ascii").split("\n"))
    assert (
        p * q == pair.public_key.n and (d * 65537) % ((p - 1) * (q - 1) // _gcd(p - 1, q - 1)) == 1
    )
    assert stat.S_IMODE((keys / "rsa-key").stat().st_mode) & 0o077 == 0
    # A public key written on its own is the tool's file, byte for byte.
    quorvane.RSAPubKey.load(tool_keys / "rsa-key.pub").write(tmp_path / "copy.pub")
    assert (tmp_path / "copy.pub").read_bytes() == (tool_keys / "rsa-key.pub").read_bytes()


def _gcd(a, b):
    while b:
        a, b = b, a % b
    return a


def test_verify_refuses_what_was_not_signed(made_pair):
    pair, _ = made_pair
    signature = pair.sign(MESSAGE)
    flipped = bytearray(signature)
    flipped[40] ^= 0x10
    other = quorvane.RSAKey.generate(bits=1024).sign(MESSAGE)
    for message, candidate in [
        (MESSAGE + b".", signature),
        (MESSAGE, bytes(flipped)),
        (MESSAGE, other),
        (MESSAGE, signature[:-1]),
        (MESSAGE, b""),
    ]:
        with pytest.raises(quorvane.InvalidSignature) as raised:
            pair.public_key.verify(message, candidate)
        assert isinstance(raised.value, quorvane.Error)
        assert str(raised.value) == "RSA signature verification failed"


def test_invalid_signature_message_is_the_cxx_one(made_pair, helper):
    pair, keys = made_pair
    expected = helper.error(
        keys, "verify", _file(keys, "msg", MESSAGE), _file(keys, "sig", b"\1" * 128)
    )
    with pytest.raises(quorvane.InvalidSignature) as raised:
        pair.public_key.verify(MESSAGE, b"\1" * 128)
    assert str(raised.value) == expected


def test_a_large_key_and_an_empty_message(helper, tmp_path):
    pair = quorvane.RSAKey.generate(bits=2048)
    pair.write(tmp_path / "rsa-key.pub", tmp_path / "rsa-key")
    signature = pair.sign(b"")
    assert len(signature) == 256 and pair.public_key.bits == 2048
    assert helper.output(tmp_path, "sign", b"") == signature


# Moduli whose decimal text is longer than Python's int() takes by default (4300 digits), one
# with runs of zeros where the text would be cut into pieces; and a short one.
_RANDOM_BITS = random.Random(16384).getrandbits(16384)
LARGE_MODULI = [
    pytest.param(10**4932 + 1, id="16384-bits-mostly-zeros"),
    pytest.param(_RANDOM_BITS | (1 << 16383) | 1, id="16384-bits"),
    pytest.param((1 << 511) | 12345, id="512-bits"),
]


@pytest.mark.parametrize("n", LARGE_MODULI)
@pytest.mark.parametrize("limit", [None, 640], ids=["default-limit", "least-limit"])
def test_moduli_of_every_size_read_back_whatever_the_int_text_limit(n, limit, tmp_path):
    before = sys.get_int_max_str_digits()
    if limit is not None:
        sys.set_int_max_str_digits(limit)
    try:
        pub = quorvane.RSAPubKey.from_numbers(n, 65537)
        pub.write(tmp_path / "k.pub")
        loaded = quorvane.RSAPubKey.load(tmp_path / "k.pub")
        assert pub.bits == n.bit_length()
        assert pub.n == n and loaded.n == n
        assert hash(loaded) == hash(pub)
        assert sys.get_int_max_str_digits() == (limit or before)
    finally:
        sys.set_int_max_str_digits(before)


N = "1" * 40
PRIVATE = "987654321\n2\n3"
# Each case: the public and private files, and the call that must fail on them. The helper,
# given the same files, gives the message.
# A file that is missing is a FileNotFoundError, a file that holds no key an Error.
LOAD_FAILURES = [
    pytest.param(None, PRIVATE, "sign", "rsa-key.pub", id="public-missing"),
    pytest.param(f"{N}\r\n65537", PRIVATE, "sign", None, id="public-crlf"),
    pytest.param(N, PRIVATE, "sign", None, id="public-one-line"),
    pytest.param(f"{N}\n9223372036854775808", PRIVATE, "sign", None, id="exponent-too-large"),
    pytest.param(f"{N}\nx", PRIVATE, "sign", None, id="exponent-not-a-number"),
    pytest.param(f"{N}\n65537", None, "sign", "rsa-key", id="private-missing"),
    pytest.param(f"{N}\n65537", PRIVATE + "\n", "sign", None, id="private-final-line-feed"),
    pytest.param(f"{N}\n65537", "98765x43\n2\n3", "sign", None, id="private-not-a-number"),
]


@pytest.mark.parametrize(("public", "private", "action", "missing"), LOAD_FAILURES)
def test_load_failures_carry_the_cxx_message(public, private, action, missing, helper, tmp_path):
    if public is not None:
        (tmp_path / "rsa-key.pub").write_text(public)
    if private is not None:
        (tmp_path / "rsa-key").write_text(private)
    expected = helper.error(tmp_path, action, _file(tmp_path, "msg", MESSAGE), tmp_path / "out")
    with pytest.raises(quorvane.Error) as raised:
        quorvane.RSAKey.load(tmp_path / "rsa-key.pub", tmp_path / "rsa-key")
    if missing is None:
        assert type(raised.value) is quorvane.Error
    else:
        assert isinstance(raised.value, FileNotFoundError)
        assert raised.value.filename == str(tmp_path / missing)
    assert str(raised.value) == expected
    assert "98765" not in str(raised.value)  # no private number is quoted


def test_public_load_failure_carries_the_cxx_message(helper, tmp_path):
    (tmp_path / "rsa-key.pub").write_text(f"-{N}x\n65537")
    expected = helper.error(
        tmp_path, "verify", _file(tmp_path, "msg", MESSAGE), _file(tmp_path, "sig", b"s")
    )
    with pytest.raises(quorvane.Error) as raised:
        quorvane.RSAPubKey.load(tmp_path / "rsa-key.pub")
    assert str(raised.value) == expected


def test_mismatched_pair_fails_validation_as_in_cxx(tool_keys, made_pair, helper, tmp_path):
    _, keys = made_pair
    shutil.copy(tool_keys / "rsa-key.pub", tmp_path / "rsa-key.pub")
    shutil.copy(keys / "rsa-key", tmp_path / "rsa-key")
    expected = helper.error(tmp_path, "validate")
    mixed = quorvane.RSAKey.load(tmp_path / "rsa-key.pub", tmp_path / "rsa-key")
    with pytest.raises(quorvane.Error) as raised:
        mixed.validate()
    assert str(raised.value) == expected and expected.startswith("RSA key check")


def test_a_key_too_short_to_sign_fails_as_in_cxx(tool, helper, tmp_path):
    assert tool(tmp_path, "gen-rsa", "-s", "512").returncode == 0
    expected = helper.error(tmp_path, "sign", _file(tmp_path, "msg", MESSAGE), tmp_path / "out")
    pair = quorvane.RSAKey.load(tmp_path / "rsa-key.pub", tmp_path / "rsa-key")
    with pytest.raises(quorvane.Error) as raised:
        pair.sign(MESSAGE)
    assert str(raised.value) == expected


@pytest.mark.parametrize("bits", [-1, 0, 100, 511, 16385, 2**62], ids=str)
def test_refused_sizes_fail_as_in_the_tool(bits, tool, tmp_path):
    expected = tool(tmp_path, "gen-rsa", "-s", str(bits))
    assert expected.returncode == 100
    with pytest.raises(ValueError) as raised:
        quorvane.RSAKey.generate(bits=bits)
    assert type(raised.value) is quorvane.InvalidArgument
    assert str(raised.value) + "\n" == expected.stderr


def test_write_failures_carry_the_tool_message(tool, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    pair = quorvane.RSAKey.generate(bits=1024)
    for paths in (("missing/p", "k"), ("p", "missing/k")):
        expected = tool(tmp_path, "gen-rsa", "-p", paths[0], "-k", paths[1])
        assert expected.returncode == 100
        with pytest.raises(FileNotFoundError) as raised:
            pair.write(*paths)
        assert raised.value.filename == next(path for path in paths if "/" in path)
        assert str(raised.value) + "\n" == expected.stderr
    with pytest.raises(FileNotFoundError) as raised:
        pair.public_key.write("missing/p")
    assert str(raised.value) == "open missing/p: No such file or directory"


def test_keys_are_shown_without_their_numbers(made_pair):
    pair, keys = made_pair
    text = repr(pair) + str(pair) + repr(pair.public_key)
    assert text == "<quorvane.RSAKey 1024 bits>" * 2 + "<quorvane.RSAPubKey 1024 bits>"
    for number in (keys / "rsa-key").read_text().split("\n"):
        assert number[:12] not in text


@pytest.mark.parametrize(
    "public", ["0\n65537", f"{N}1\n-3", f"{N}1\n2"], ids=["zero-modulus", "negative-e", "even-e"]
)
def test_a_key_that_cannot_verify_is_error_not_invalid_signature(public, helper, tmp_path):
    (tmp_path / "rsa-key.pub").write_text(public)
    expected = helper.error(
        tmp_path, "verify", _file(tmp_path, "msg", MESSAGE), _file(tmp_path, "sig", b"s")
    )
    with pytest.raises(quorvane.Error) as raised:
        quorvane.RSAPubKey.load(tmp_path / "rsa-key.pub").verify(MESSAGE, b"s")
    assert type(raised.value) is quorvane.Error
    assert str(raised.value) == expected and expected.startswith("invalid RSA public key")
