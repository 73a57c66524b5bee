# SPDX-License-Identifier: Apache-2.0
import copy
import ctypes
import errno
import gc
import os
import pathlib
import pickle
import re
import subprocess
import sys
import threading
import tomllib
import weakref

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
    with open("/proc/self/maps") as maps:
        libc = next(line.split()[-1] for line in maps if "/libc.so" in line)
    result = _import({"QUORVANE_LIBRARY": libc})
    assert "ImportError: quorvane: the library lacks the C interface" in result.stderr


def test_a_relative_library_path_is_refused(tmp_path):
    library = pathlib.Path(os.environ["QUORVANE_LIBRARY"])
    (tmp_path / "libquorvane.so.1").symlink_to(library)
    env = {key: value for key, value in os.environ.items() if key != "QUORVANE_LIBRARY"}
    env.update(QUORVANE_LIBRARY="libquorvane.so.1", PYTHONPATH=str(PACKAGE.parent))
    # From the directory that holds it, where a relative path would have found it.
    result = subprocess.run(
        [sys.executable, "-c", "import quorvane"],
        env=env,
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    last = result.stderr.strip().splitlines()[-1]
    assert last == (
        "ImportError: quorvane: QUORVANE_LIBRARY='libquorvane.so.1' is not an absolute path; "
        "give the library's absolute path, or unset it to use the system's libquorvane.so.1"
    )


@pytest.mark.parametrize("flag", ["-I", "-E"])
def test_an_interpreter_that_ignores_the_environment_ignores_the_library_path(flag, tmp_path):
    # The path names nothing: a package that honoured it would fail naming it. Ignored, the
    # system's library loads, or the failure names that one.
    env = dict(os.environ, QUORVANE_LIBRARY=str(tmp_path / "libnone.so"))
    script = f"import sys; sys.path.insert(0, {str(PACKAGE.parent)!r}); import quorvane"
    result = subprocess.run(
        [sys.executable, flag, "-c", script], env=env, capture_output=True, text=True
    )
    assert "libnone.so" not in result.stderr
    if result.returncode != 0:
        last = result.stderr.strip().splitlines()[-1]
        assert last.startswith("ImportError: quorvane: cannot load the system's libquorvane.so.1")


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
    assert issubclass(quorvane.InvalidArgument, quorvane.Error)
    assert issubclass(quorvane.InvalidArgument, ValueError)
    assert issubclass(quorvane.FileSystemError, quorvane.Error)
    assert issubclass(quorvane.FileSystemError, OSError)


def _make_file(path):
    path.write_bytes(b"x")
    return path / "des-key"


# Each case: a path to load and write a key at, the errno, the builtin class it maps to, and
# the library's message for loading it.
FILE_FAILURES = {
    "missing": (
        lambda d: d / "missing",
        errno.ENOENT,
        FileNotFoundError,
        "open {}: No such file or directory",
    ),
    "directory": (lambda d: d, errno.EISDIR, IsADirectoryError, "read {}: Is a directory"),
    "under-a-file": (
        lambda d: _make_file(d / "file"),
        errno.ENOTDIR,
        NotADirectoryError,
        "open {}: Not a directory",
    ),
}


@pytest.mark.parametrize(
    ("where", "number", "builtin", "text"), FILE_FAILURES.values(), ids=FILE_FAILURES.keys()
)
def test_file_failures_are_the_matching_os_error(where, number, builtin, text, tmp_path):
    path = where(tmp_path)
    for load in (quorvane.DESKey.load, quorvane.RSAPubKey.load):
        with pytest.raises(builtin) as raised:
            load(path)
        error = raised.value
        assert isinstance(error, quorvane.FileSystemError)
        assert (error.errno, error.filename) == (number, str(path))
        assert error.strerror == os.strerror(number)
        assert str(error) == text.format(path)
        assert type(error).__module__ == "quorvane"
        # As multiprocessing sends it: the same class, errno, file name and text.
        again = pickle.loads(pickle.dumps(error))
        assert type(again) is type(error) and str(again) == str(error)
        assert (again.errno, again.filename) == (number, str(path))


def test_a_file_failure_without_a_builtin_class_is_file_system_error():
    with pytest.raises(quorvane.FileSystemError) as raised:
        quorvane.DESKey.generate().write("/dev/full")
    assert type(raised.value) is quorvane.FileSystemError
    assert isinstance(raised.value, OSError) and raised.value.errno == errno.ENOSPC
    assert str(raised.value) == "write /dev/full: No space left on device"


def test_a_message_is_copied_before_the_next_call_or_the_end_of_its_thread(tmp_path):
    raised = []

    def fail():
        try:
            quorvane.DESKey.load(tmp_path / "first")
        except quorvane.Error as error:
            raised.append(error)
        with pytest.raises(quorvane.Error):
            quorvane.DESKey.load(tmp_path / "second-and-longer")

    thread = threading.Thread(target=fail)
    thread.start()
    thread.join()
    assert str(raised[0]) == f"open {tmp_path / 'first'}: No such file or directory"
    assert raised[0].filename == str(tmp_path / "first")


class _LyingBytes(bytes):
    def __init__(self, data, length):
        self.length = length

    def __new__(cls, data, length):
        return super().__new__(cls, data)

    def __len__(self):
        return self.length


@pytest.mark.parametrize("length", [0, 1, 1 << 20], ids=["zero", "one", "a-mebibyte"])
def test_lengths_come_from_the_buffer_not_from_len(length):
    key = quorvane.DESKey.generate()
    clear = _LyingBytes(b"secret text", length)
    ciphered = key.encrypt(clear)
    assert len(ciphered) == 24  # 11 bytes and their padding, behind the IV
    assert key.decrypt(_LyingBytes(ciphered, length)) == b"secret text"
    pair = quorvane.RSAKey.generate(bits=1024)
    pair.public_key.verify(_LyingBytes(b"message", length), pair.sign(b"message"))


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
    "generate-without-bits": lambda d, r, p, f: quorvane.RSAKey.generate(),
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


# The C declarations of quorvane.h as ctypes types: buffers are void pointers, handles too.
_C_TYPES = {
    "void": None,
    "int": ctypes.c_int,
    "unsigned": ctypes.c_uint,
    "int64_t": ctypes.c_int64,
    "size_t": ctypes.c_size_t,
    "const char*": ctypes.c_char_p,
    "char*": ctypes.c_char_p,
    "const uint8_t*": ctypes.c_void_p,
    "uint8_t*": ctypes.c_void_p,
    "int*": ctypes.POINTER(ctypes.c_int),
    "int64_t*": ctypes.POINTER(ctypes.c_int64),
    "size_t*": ctypes.POINTER(ctypes.c_size_t),
}


def _ctype(declaration):
    """The ctypes type of a C parameter or return type, its name left off."""
    text = re.sub(r"\s*\*", "*", declaration.strip())
    text = re.sub(r"\s+\w+$", "", text) if re.search(r"[\w*]\s+\w+$", text) else text
    if re.fullmatch(r"qv_\w+\*\*", text):
        return ctypes.POINTER(ctypes.c_void_p)
    if re.fullmatch(r"(const )?qv_\w+\*", text):
        return ctypes.c_void_p
    return _C_TYPES[text]


def test_every_prototype_and_code_matches_the_header():
    header = pathlib.Path(__file__).resolve().parents[2] / "capi" / "quorvane.h"
    declared = {}
    for result, name, parameters in re.findall(
        r"QV_EXPORT\s+([^;(]*?)\s*\b(qv_\w+)\s*\(([^)]*)\)\s*;", header.read_text()
    ):
        arguments = [] if parameters.strip() == "void" else parameters.split(",")
        declared[name] = (_ctype(result), [_ctype(argument) for argument in arguments])
    assert len(declared) > 20, "the header's declarations were not found"
    assert sorted(declared) == sorted(_native._PROTOTYPES)
    for name, (result, arguments) in _native._PROTOTYPES.items():
        assert (result, arguments) == declared[name], name
    # The status codes too, each by its name less QV_.
    codes = re.findall(r"\b(QV_(?:OK|ERROR\w*)) = (-?\d+)", header.read_text())
    assert len(codes) >= 10
    for name, value in codes:
        assert getattr(_native, name[3:]) == int(value), name


def test_keys_compare_by_their_numbers_and_hash_alike(tmp_path):
    des = quorvane.DESKey.generate()
    des.write(tmp_path / "des-key")
    pair = quorvane.RSAKey.generate(bits=1024)
    pair.write(tmp_path / "rsa-key.pub", tmp_path / "rsa-key")
    other = quorvane.RSAKey.generate(bits=1024)
    loaded = {
        des: quorvane.DESKey.load(tmp_path / "des-key"),
        pair: quorvane.RSAKey.load(tmp_path / "rsa-key.pub", tmp_path / "rsa-key"),
        pair.public_key: quorvane.RSAPubKey.load(tmp_path / "rsa-key.pub"),
    }
    others = {
        des: quorvane.DESKey.generate(),
        pair: other,
        pair.public_key: other.public_key,
    }
    for key, same in loaded.items():
        assert key == same and not key != same and hash(key) == hash(same)
        assert key != others[key] and key != same.__class__.__name__
        assert weakref.ref(key)() is key
    assert len({*loaded, *loaded.values()}) == 3
    # Another D with the same public half is another key.
    (tmp_path / "rsa-key").write_text("12345")
    changed = quorvane.RSAKey.load(tmp_path / "rsa-key.pub", tmp_path / "rsa-key")
    assert changed != pair and changed.public_key == pair.public_key
    assert pair != pair.public_key and des != pair
