# SPDX-License-Identifier: Apache-2.0
import array
import errno
import shutil
import stat

import pytest

import quorvane

MESSAGE = bytes(range(256)) * 3 + b"tail"


@pytest.mark.parametrize(
    ("length", "ciphered"), [(0, 16), (1, 16), (7, 16), (8, 24), (9, 24), (1000, 1016)]
)
def test_encrypt_pads_to_whole_blocks_behind_an_iv(length, ciphered):
    key = quorvane.DESKey.generate()
    clear = bytes(index % 251 for index in range(length))
    result = key.encrypt(clear)
    assert len(result) == ciphered
    assert key.decrypt(result) == clear


def test_each_encryption_has_its_own_iv():
    key = quorvane.DESKey.generate()
    first, second = key.encrypt(MESSAGE), key.encrypt(MESSAGE)
    assert first[:8] != second[:8]
    assert key.decrypt(first) == key.decrypt(second) == MESSAGE


def _strided(data):
    doubled = bytes(byte for byte in data for _ in range(2))
    return memoryview(doubled)[::2]


@pytest.mark.parametrize(
    "wrap",
    [
        bytes,
        bytearray,
        memoryview,
        lambda data: memoryview(bytearray(data)),
        lambda data: array.array("B", data),
        _strided,
    ],
    ids=["bytes", "bytearray", "memoryview", "writable-view", "array", "strided-view"],
)
def test_takes_any_bytes_like_input(wrap):
    key = quorvane.DESKey.generate()
    data = bytes(range(37))
    assert key.decrypt(wrap(key.encrypt(wrap(data)))) == data


def test_a_wide_array_is_read_as_its_bytes():
    key = quorvane.DESKey.generate()
    words = array.array("I", [0x01020304, 0x05060708, 0x090A0B0C])
    assert key.decrypt(key.encrypt(words)) == words.tobytes()


def test_tool_key_works_both_ways_with_the_cxx_api(tool_keys, helper, tmp_path):
    key = quorvane.DESKey.load(tool_keys / "des-key")
    assert key.decrypt(helper.output(tool_keys, "encrypt", MESSAGE)) == MESSAGE
    keys = tmp_path / "copy"
    shutil.copytree(tool_keys, keys)
    assert helper.output(keys, "decrypt", key.encrypt(MESSAGE)) == MESSAGE


def test_written_key_is_24_private_bytes_that_the_cxx_api_reads(helper, tmp_path):
    key = quorvane.DESKey.generate()
    key.write(tmp_path / "des-key")
    written = tmp_path / "des-key"
    assert written.stat().st_size == 24
    assert stat.S_IMODE(written.stat().st_mode) & 0o077 == 0
    assert helper.output(tmp_path, "decrypt", key.encrypt(MESSAGE)) == MESSAGE
    again = quorvane.DESKey.load(str(written))
    assert again.decrypt(key.encrypt(MESSAGE)) == MESSAGE


def test_write_replaces_a_longer_file(tmp_path):
    path = tmp_path / "des-key"
    path.write_bytes(b"x" * 100)
    quorvane.DESKey.generate().write(path)
    assert path.stat().st_size == 24


BAD_KEY, BAD_INPUT = quorvane.Error, quorvane.InvalidArgument
# Each case: the key file's bytes, what the Python call and the helper both attempt, and the
# exception: a key the cipher refuses is an Error, a cipher text it cannot take a ValueError too.
FAILURES = [
    pytest.param(bytes(range(1, 24)), "encrypt", b"clear", BAD_KEY, id="encrypt-short-key"),
    pytest.param(bytes(range(1, 24)), "decrypt", b"seven..", BAD_KEY, id="decrypt-short-key-first"),
    pytest.param(bytes(range(1, 26)), "decrypt", bytes(16), BAD_KEY, id="decrypt-long-key"),
    pytest.param(b"k" * 24, "decrypt", b"", BAD_INPUT, id="decrypt-empty"),
    pytest.param(b"k" * 24, "decrypt", b"seven..", BAD_INPUT, id="decrypt-too-short"),
    pytest.param(b"k" * 24, "decrypt", b"iv only!", BAD_INPUT, id="decrypt-iv-only"),
    pytest.param(b"k" * 24, "decrypt", bytes(12), BAD_INPUT, id="decrypt-not-whole-blocks"),
]


@pytest.mark.parametrize(("key_bytes", "action", "data", "raises"), FAILURES)
def test_failures_carry_the_cxx_message(key_bytes, action, data, raises, helper, tmp_path):
    (tmp_path / "des-key").write_bytes(key_bytes)
    (tmp_path / "data").write_bytes(data)
    expected = helper.error(tmp_path, action, tmp_path / "data", tmp_path / "out")
    key = quorvane.DESKey.load(tmp_path / "des-key")
    with pytest.raises(quorvane.Error) as raised:
        getattr(key, action)(data)
    assert type(raised.value) is raises
    assert isinstance(raised.value, ValueError) == (raises is BAD_INPUT)
    assert str(raised.value) == expected


def test_padding_that_claims_more_than_the_text_is_refused(helper, tmp_path):
    key = quorvane.DESKey.generate()
    key.write(tmp_path / "des-key")
    # CBC passes a flipped IV bit to the same bit of the first clear block: turn the padding
    # byte 0x01 of a 7-byte text into 0x20, more than the 8 bytes there are.
    ciphered = bytearray(key.encrypt(b"1234567"))
    ciphered[7] ^= 0x01 ^ 0x20
    (tmp_path / "data").write_bytes(ciphered)
    expected = helper.error(tmp_path, "decrypt", tmp_path / "data", tmp_path / "out")
    with pytest.raises(ValueError) as raised:
        key.decrypt(ciphered)
    assert type(raised.value) is quorvane.InvalidArgument
    assert str(raised.value) == expected


def test_load_failure_carries_the_cxx_message(helper, tmp_path):
    (tmp_path / "data").write_bytes(b"clear")
    expected = helper.error(tmp_path, "encrypt", tmp_path / "data", tmp_path / "out")
    assert expected == f"open {tmp_path / 'des-key'}: No such file or directory"
    with pytest.raises(FileNotFoundError) as raised:
        quorvane.DESKey.load(tmp_path / "des-key")
    assert isinstance(raised.value, quorvane.FileSystemError)
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(tmp_path / "des-key")
    assert str(raised.value) == expected


def test_write_failure_carries_the_tool_message(tool, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    expected = tool(tmp_path, "gen-des", "-d", "missing/des-key")
    assert expected.returncode == 100
    with pytest.raises(FileNotFoundError) as raised:
        quorvane.DESKey.generate().write("missing/des-key")
    assert raised.value.filename == "missing/des-key"
    assert str(raised.value) + "\n" == expected.stderr


def test_white_space_around_a_key_file_is_removed(tmp_path):
    key = quorvane.DESKey.generate()
    key.write(tmp_path / "des-key")
    padded = tmp_path / "padded"
    padded.write_bytes(b" \t" + (tmp_path / "des-key").read_bytes() + b"\r\n\xc2\xa0")
    assert quorvane.DESKey.load(padded).decrypt(key.encrypt(MESSAGE)) == MESSAGE


def test_a_key_is_shown_without_its_bytes(tmp_path):
    key = quorvane.DESKey.generate()
    key.write(tmp_path / "des-key")
    secret = (tmp_path / "des-key").read_bytes()
    text = repr(key) + str(key)
    assert text.startswith("<quorvane.DESKey")
    assert secret.hex() not in text and repr(secret) not in text
