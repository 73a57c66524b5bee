# SPDX-License-Identifier: Apache-2.0
import copy
import ctypes.util
import gc
import os
import pathlib
import pickle
import subprocess
import sys
import tomllib

import pytest

import quorvane
from quorvane import _native

PACKAGE = pathlib.Path(quorvane.__file__).parent


def _import(environment):
    """Imports the package in a fresh interpreter; its exit status and standard error."""
    env = {key: value for key, value in os.environ.items() if key != "QUORVANE_LIBRARY"}
    env.update(environment)
    env["PYTHONPATH"] = str(PACKAGE.parent)
    result = subprocess.run(
        [sys.executable, "-c", "import quorvane; print(quorvane.__version__)"],
        env=env,
        capture_output=True,
        text=True,
    )
    return result


def test_version_is_the_library_text_and_the_project_version():
    assert quorvane.__version__ == _native.lib.qv_version().decode()
    project = PACKAGE.parent / "pyproject.toml"
    if project.exists():
        with project.open("rb") as file:
            assert tomllib.load(file)["project"]["version"] == quorvane.__version__


def test_a_library_path_that_does_not_load_names_it_and_the_system_library(tmp_path):
    result = _import({"QUORVANE_LIBRARY": str(tmp_path / "libnone.so")})
    assert result.returncode == 1
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: quorvane: cannot load QUORVANE_LIBRARY=")
    assert str(tmp_path / "libnone.so") in last and "libquorvane.so.1" in last


def test_a_library_without_the_interface_is_refused():
    libc = ctypes.util.find_library("c")
    result = _import({"QUORVANE_LIBRARY": libc})
    assert "ImportError: quorvane: the library lacks the C interface" in result.stderr


def test_without_a_path_the_system_library_is_loaded_or_named():
    # LD_LIBRARY_PATH points nowhere useful, so this is the system's copy if one is installed;
    # a fresh interpreter tells, as this one has the library under test loaded already.
    installed = (
        subprocess.run(
            [sys.executable, "-c", f"import ctypes; ctypes.CDLL({_native.SYSTEM_LIBRARY!r})"],
            env={"LD_LIBRARY_PATH": ""},
            capture_output=True,
        ).returncode
        == 0
    )
    result = _import({"LD_LIBRARY_PATH": ""})
    if installed:
        assert result.returncode == 0, result.stderr
    else:
        last = result.stderr.strip().splitlines()[-1]
        assert last.startswith("ImportError: quorvane: cannot load the system's libquorvane.so.1")
        assert "QUORVANE_LIBRARY" in last


def test_the_library_path_is_the_one_used():
    result = _import({"QUORVANE_LIBRARY": os.environ["QUORVANE_LIBRARY"]})
    assert result.returncode == 0 and result.stdout.strip() == quorvane.__version__


def test_exceptions_are_related_as_documented():
    assert issubclass(quorvane.InvalidSignature, quorvane.Error)
    assert issubclass(quorvane.Error, Exception)


@pytest.fixture(scope="module")
def keys(tmp_path_factory):
    folder = tmp_path_factory.mktemp("keys")
    pair = quorvane.RSAKey.generate(bits=1024)
    return quorvane.DESKey.generate(), pair, pair.public_key, folder


# Each case: a call with a wrong argument type.
BAD_CALLS = {
    "des-load-int": lambda d, r, p, f: quorvane.DESKey.load(3),
    "des-load-bytes": lambda d, r, p, f: quorvane.DESKey.load(b"des-key"),
    "des-load-none": lambda d, r, p, f: quorvane.DESKey.load(None),
    "des-write-int": lambda d, r, p, f: d.write(1),
    "encrypt-str": lambda d, r, p, f: d.encrypt("clear"),
    "encrypt-none": lambda d, r, p, f: d.encrypt(None),
    "encrypt-int": lambda d, r, p, f: d.encrypt(16),
    "decrypt-list": lambda d, r, p, f: d.decrypt([1, 2, 3]),
    "generate-str": lambda d, r, p, f: quorvane.RSAKey.generate("1024"),
    "generate-float": lambda d, r, p, f: quorvane.RSAKey.generate(1024.0),
    "generate-bool": lambda d, r, p, f: quorvane.RSAKey.generate(True),
    "rsa-load-private-int": lambda d, r, p, f: quorvane.RSAKey.load(f / "a", 3),
    "rsa-load-public-bytes": lambda d, r, p, f: quorvane.RSAKey.load(b"a", f / "b"),
    "rsa-write-none": lambda d, r, p, f: r.write(None, f / "k"),
    "sign-str": lambda d, r, p, f: r.sign("message"),
    "verify-str-signature": lambda d, r, p, f: p.verify(b"message", "signature"),
    "verify-str-message": lambda d, r, p, f: p.verify("message", b"signature"),
    "pub-load-float": lambda d, r, p, f: quorvane.RSAPubKey.load(1.5),
    "pub-write-list": lambda d, r, p, f: p.write(["p"]),
    "pathlike-of-bytes": lambda d, r, p, f: quorvane.DESKey.load(_BytesPath()),
    "des-constructor": lambda d, r, p, f: quorvane.DESKey(),
    "rsa-constructor": lambda d, r, p, f: quorvane.RSAKey(),
    "pub-constructor": lambda d, r, p, f: quorvane.RSAPubKey(),
}


class _BytesPath:
    def __fspath__(self):
        return b"des-key"


@pytest.fixture
def no_library_calls(monkeypatch):
    """Every function of the C interface, replaced by one that records that it was called."""
    called = []
    for name in _native._PROTOTYPES:
        monkeypatch.setattr(_native.lib, name, lambda *args, _name=name: called.append(_name))
    return called


@pytest.mark.parametrize("call", BAD_CALLS.values(), ids=BAD_CALLS.keys())
def test_wrong_types_raise_type_error_before_the_library(call, keys, no_library_calls):
    with pytest.raises(TypeError):
        call(*keys)
    assert no_library_calls == []


def test_a_null_byte_in_a_path_is_refused_before_the_library(keys, no_library_calls):
    with pytest.raises(ValueError, match="embedded null byte"):
        quorvane.DESKey.load("des\0key")
    with pytest.raises(ValueError, match="private_path: embedded null byte"):
        keys[1].write("pub", "pri\0vate")
    assert no_library_calls == []


def test_the_fixture_does_see_library_calls(keys, no_library_calls):
    # Without this, a broken replacement would let the test above pass whatever happens.
    with pytest.raises(quorvane.Error):
        quorvane.RSAPubKey.load("p")
    assert no_library_calls == ["qv_rsa_pubkey_load", "qv_last_error"]


def test_paths_may_be_any_path_like(keys, tmp_path):
    des_key, pair, public_key, _ = keys
    des_key.write(pathlib.PurePosixPath(tmp_path / "des-key"))
    pair.write(str(tmp_path / "pub"), tmp_path / "key")
    assert quorvane.RSAKey.load(tmp_path / "pub", str(tmp_path / "key")).sign(b"m") == pair.sign(
        b"m"
    )


def test_a_copy_is_the_key_itself_and_pickling_is_refused(keys):
    for key in keys[:3]:
        assert copy.copy(key) is key and copy.deepcopy(key) is key
        with pytest.raises(TypeError, match="cannot be pickled"):
            pickle.dumps(key)


def test_handles_are_freed_with_their_objects():
    # A handle freed twice or used after its free would crash here or under a sanitizer.
    pair = quorvane.RSAKey.generate(bits=1024)
    public_key = pair.public_key
    signature = pair.sign(b"m")
    del pair
    gc.collect()
    public_key.verify(b"m", signature)
    keys = [quorvane.DESKey.generate() for _ in range(1000)]
    copies = [copy.copy(key) for key in keys]
    del keys, copies
    gc.collect()


def test_a_message_keeps_the_bytes_of_a_path_that_is_not_utf8(helper, tmp_path):
    folder = tmp_path / os.fsdecode(b"\xff\xfe\x01")
    folder.mkdir()
    (folder / "data").write_bytes(b"clear")
    expected = helper.error(folder, "encrypt", folder / "data", folder / "out")
    with pytest.raises(quorvane.Error) as raised:
        quorvane.DESKey.load(folder / "des-key")
    assert str(raised.value) == expected
    assert "\n" not in expected and "\x01" not in expected


def test_the_library_running_out_of_memory_is_memory_error():
    # Room for the package's 64 MiB output buffer but not for the library's own copies: the
    # library's message tells its MemoryError from one of Python's.
    script = """
import resource, quorvane
key = quorvane.DESKey.generate()
clear = bytes(64 << 20)
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) for line in status if line.startswith("VmSize")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (100 << 20), resource.RLIM_INFINITY))
try:
    key.encrypt(clear)
except MemoryError as error:
    print(type(error).__name__, error)
"""
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert result.stdout == "MemoryError qv_des_encrypt: out of memory\n", result.stderr
