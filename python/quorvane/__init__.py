# SPDX-License-Identifier: Apache-2.0
"""Triple-DES and RSA key files of quorvane, through its C library.

The objects hold handles on the library's keys, never the key bytes or numbers: ``DESKey``
(Triple-DES CBC with PKCS#7 padding, an 8-byte IV in front), ``RSAKey`` (signs with PKCS#1 v1.5
over the bare SHA-512 digest) and ``RSAPubKey`` (verifies). Keys never change once made and may
be shared between threads; calls release the GIL.

Failures raise ``Error``, whose text is the library's message, or one of its subclasses:
``InvalidSignature``; ``InvalidArgument``, also a ``ValueError`` (a key size to generate, a cipher
text's length or padding); ``FileSystemError``, also the ``OSError`` subclass of its ``errno``
(``FileNotFoundError``, ``PermissionError``, ...) with ``errno`` and ``filename``. A lack of memory
in the library raises ``MemoryError``.

The library is ``$QUORVANE_LIBRARY`` when that is set (an absolute path; ignored under
``python -E`` or ``-I``), else the system's ``libquorvane.so.1``.
"""

from __future__ import annotations

import ctypes
import hashlib
import os
import signal
import sys
import threading
from ctypes import c_int, c_int64, c_size_t, c_void_p
from typing import IO, Any, Callable, NoReturn, Optional, TypeVar, Union, cast

from . import _native
from ._native import lib as _lib

__all__ = [
    "DESKey",
    "Error",
    "FileSystemError",
    "InvalidArgument",
    "InvalidSignature",
    "PRIVATE_FORMATS",
    "PUBLIC_FORMATS",
    "RSAKey",
    "RSAPubKey",
    "__version__",
    "write_file",
]

__version__: str = _lib.qv_version().decode("ascii")

StrPath = Union[str, "os.PathLike[str]"]
BytesLike = Union[bytes, bytearray, memoryview]


class Error(Exception):
    """A failure of the library; ``str(error)`` is its message."""


class InvalidSignature(Error):
    """The signature is not the message's under the key."""


class InvalidArgument(Error, ValueError):
    """An input the library cannot take: a key size to generate, a cipher text's length, its
    padding."""


class FileSystemError(Error, OSError):
    """A key file could not be read or written. Raised as the subclass that also derives from
    the ``OSError`` subclass of its ``errno`` (``FileNotFoundError``, ``PermissionError``, ...);
    ``filename`` is the path as given, ``str(error)`` the library's message."""

    def __init__(self, message: str, errno: int, filename: str) -> None:
        super().__init__(errno, os.strerror(errno), filename)
        self._message = message

    def __str__(self) -> str:
        return self._message

    def __reduce__(self) -> tuple[Any, ...]:
        # Rebuilt by errno, so that it crosses pickle (multiprocessing) as the same class.
        return (_file_error_of, (self._message, self.errno, self.filename))


def _file_error_classes() -> dict[type[OSError], type[FileSystemError]]:
    """A FileSystemError for each OSError subclass that an errno maps to."""
    bases: list[type[OSError]] = [
        BlockingIOError,
        ChildProcessError,
        ConnectionError,
        BrokenPipeError,
        ConnectionAbortedError,
        ConnectionRefusedError,
        ConnectionResetError,
        FileExistsError,
        FileNotFoundError,
        InterruptedError,
        IsADirectoryError,
        NotADirectoryError,
        PermissionError,
        ProcessLookupError,
        TimeoutError,
    ]
    return {
        base: cast(
            "type[FileSystemError]",
            type(base.__name__, (FileSystemError, base), {"__module__": __name__}),
        )
        for base in bases
    }


_FILE_ERRORS = _file_error_classes()


def _file_error_of(message: str, errno: int, filename: str) -> FileSystemError:
    # The builtin OSError subclass that Python itself raises for this errno.
    cls = _FILE_ERRORS.get(type(OSError(errno, "")), FileSystemError)
    return cls(message, errno, filename)


def _file_error(message: str) -> FileSystemError:
    errno = int(_lib.qv_last_errno())
    raw_path: bytes = _lib.qv_last_path() or b""
    return _file_error_of(message, errno, os.fsdecode(raw_path))


def _raise(status: object) -> NoReturn:
    # This thread's last failure, copied at once (c_char_p gives bytes): the library's text
    # lives only until the thread's next call.
    raw: bytes = _lib.qv_last_error() or b""
    message = raw.decode("utf-8", "surrogateescape")
    if status == _native.ERROR_FILE_SYSTEM:
        raise _file_error(message)
    if status == _native.ERROR_INVALID_ARGUMENT:
        raise InvalidArgument(message)
    if status == _native.ERROR_INVALID_SIGNATURE:
        raise InvalidSignature(message)
    if status == _native.ERROR_OUT_OF_MEMORY:
        raise MemoryError(message)
    raise Error(message)


def _check(status: object) -> None:
    if status != _native.OK:
        _raise(status)


_FS_ENCODING = sys.getfilesystemencoding()
_FS_ERRORS = sys.getfilesystemencodeerrors()


def _path(value: object, name: str) -> bytes:
    if type(value) is str:  # the common case, as os.fsencode encodes it
        encoded = value.encode(_FS_ENCODING, _FS_ERRORS)
        if b"\0" in encoded:
            raise ValueError(f"{name}: embedded null byte")
        return encoded
    if not isinstance(value, (str, os.PathLike)):
        raise TypeError(f"{name} must be str or os.PathLike, not {type(value).__name__}")
    path = os.fspath(value)
    if not isinstance(path, str):
        raise TypeError(f"{name} must give a str path, not {type(path).__name__}")
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"{name}: embedded null byte")
    return encoded


class _Input:
    """A bytes-like argument as a pointer and a length, copied only when it is read-only and
    not bytes (ctypes takes a pointer into bytes or into writable memory as it is). The length
    is always the buffer's own: a subclass's len() may say anything."""

    __slots__ = ("pointer", "length", "_keep")

    def __init__(self, value: object, name: str) -> None:
        if isinstance(value, bytes):
            self._keep: Any = value
            self.pointer: Any = value
            with memoryview(value) as view:
                self.length = view.nbytes
            return
        if isinstance(value, str):
            raise TypeError(f"{name} must be a bytes-like object, not str")
        try:
            view = memoryview(value)  # type: ignore[arg-type]
        except TypeError:
            raise TypeError(
                f"{name} must be a bytes-like object, not {type(value).__name__}"
            ) from None
        if not view.c_contiguous:
            view = memoryview(view.tobytes())
        view = view.cast("B")
        self.length = view.nbytes
        if view.readonly:
            self._keep = view.tobytes()
            self.pointer = self._keep
        else:
            self._keep = (ctypes.c_char * self.length).from_buffer(view)
            self.pointer = self._keep


def _input(value: object, name: str) -> tuple[Any, int]:
    """A bytes-like argument as a pointer and a length, kept alive by the pointer."""
    if type(value) is bytes:
        return value, len(value)
    converted = _Input(value, name)
    return converted.pointer, converted.length


_char = ctypes.c_char
_byref = ctypes.byref


def _into(
    function: Any, handle: c_void_p, pointer: Any, length: int, size: int, secret: bool = False
) -> bytes:
    """``function(handle, pointer, length, out, out_len)`` into a buffer of ``size`` bytes, once
    more with the size that the library asks for if that is not enough: one call of the library
    where the size is known."""
    buffer = (_char * (size or 1))()
    out_len = c_size_t(size)
    try:
        status = function(handle, pointer, length, buffer, _byref(out_len))
        if status != _native.OK:
            if status == _native.ERROR_BUFFER_TOO_SMALL and out_len.value > size:
                return _into(function, handle, pointer, length, out_len.value, secret)
            _raise(status)
        written: int = out_len.value
        return buffer.raw if written == len(buffer) else buffer.raw[:written]
    finally:
        if secret:
            buffer.raw = bytes(len(buffer))  # a copy in C: cheaper than a ctypes call of memset


def _output(call: Callable[[Any, Any], object], size: int = 0, secret: bool = False) -> bytes:
    """Runs ``call(out, out_len)`` with a buffer of ``size`` bytes, and once more with the size
    that the library asks for if that is not enough; a size of 0 asks first."""
    while True:
        buffer = ctypes.create_string_buffer(max(size, 1))
        length = c_size_t(size)
        try:
            status = call(buffer, ctypes.byref(length))
            if status == _native.ERROR_BUFFER_TOO_SMALL and length.value > size:
                size = length.value
                continue
            _check(status)
            return ctypes.string_at(buffer, length.value)
        finally:
            if secret:
                buffer.raw = bytes(len(buffer))


# ---- key formats ----

#: The formats of ``RSAPubKey.export`` and ``RSAPubKey.import_key``.
PUBLIC_FORMATS = ("spki-der", "spki-pem", "pkcs1-der", "pkcs1-pem", "openssh", "jwk")
#: The formats of ``RSAKey.export`` and ``RSAKey.import_key``.
PRIVATE_FORMATS = ("pkcs8-der", "pkcs8-pem", "pkcs1-der", "pkcs1-pem", "jwk")

# What a binary file object is read in, for sign_file and verify_file.
_CHUNK = 1 << 16


def _format(name: object) -> int:
    """The C interface's number of a format name; ValueError for an unknown one."""
    if not isinstance(name, str):
        raise TypeError(f"format must be str, not {type(name).__name__}")
    value = c_int()
    if _lib.qv_key_format_from_name(name.encode("utf-8", "surrogateescape"), ctypes.byref(value)):
        raise ValueError(_lib.qv_last_error().decode("utf-8", "surrogateescape"))
    return int(value.value)


def _passphrase(value: object) -> Optional[_Input]:
    if value is None:
        return None
    if isinstance(value, str):
        value = value.encode("utf-8")
    return _Input(value, "passphrase")


def _text(value: object, name: str) -> _Input:
    """Key-file text as bytes, which a ``const char*`` parameter takes as it is."""
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    text = _Input(value, name)
    if not isinstance(text.pointer, bytes):
        text = _Input(bytes(memoryview(text.pointer)), name)
    return text


# Python refuses int() of longer decimal text than sys.get_int_max_str_digits() allows (4300 by
# default, 640 at the least), a limit of the whole process: a 16384-bit modulus has 4933 digits.
# Each chunk stays below the least limit; the few joins cost nothing beside the key's own work.
_DECIMAL_CHUNK = 600


def _decimal(text: bytes) -> int:
    """The non-negative number of this decimal text, whatever its length."""
    value = 0
    for start in range(0, len(text), _DECIMAL_CHUNK):
        chunk = text[start : start + _DECIMAL_CHUNK]
        value = value * 10 ** len(chunk) + int(chunk)
    return value


def _number(value: object, name: str) -> bytes:
    """A non-negative int as big-endian bytes."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be int, not {type(value).__name__}")
    if value < 0:
        raise ValueError(f"{name} must not be negative")
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


def _exponent(value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"e must be int, not {type(value).__name__}")
    if not -(2**63) <= value < 2**63:
        raise ValueError("e does not fit in a signed 64-bit integer")
    return value


def _digest_of(fileobj: IO[bytes]) -> bytes:
    """SHA-512 of what a binary file object holds from where it stands, read in chunks."""
    h = hashlib.sha512()
    while True:
        chunk = fileobj.read(_CHUNK)
        if not isinstance(chunk, (bytes, bytearray, memoryview)):
            raise TypeError("the file object must be opened in binary mode")
        if not chunk:
            return h.digest()
        h.update(chunk)


def write_file(path: StrPath, data: BytesLike, secret: bool = False) -> None:
    """Writes ``data`` to ``path`` with the library's key-file writer: replaced whole, a new
    file 0600 when ``secret``, else 0644 (less the umask)."""
    body = _Input(data, "data")
    _check(_lib.qv_file_write(_path(path, "path"), body.pointer, body.length, int(bool(secret))))


# Triple-DES of a few blocks is where ctypes' own cost shows: these two are second handles on
# the functions without argtypes, whose arguments ctypes converts in C, about 0.3 us a call
# less. Only the wrapper calls them, with a handle, bytes or a ctypes array, a c_size_t and a
# byref.
_des_encrypt = _lib["qv_des_encrypt"]
_des_encrypt.restype = c_int
_des_decrypt = _lib["qv_des_decrypt"]
_des_decrypt.restype = c_int
_rsa_sign = _lib.qv_rsa_sign
_MAX_SIGNATURE = 16384 // 8

_Key = TypeVar("_Key", bound="_Handle")


class _Handle:
    """Owns one handle of the library, freed with the object. Keys never change, so a copy is
    the object itself; they compare by their numbers and may be weakly referenced."""

    __slots__ = ("_handle", "__weakref__")
    _handle: c_void_p
    _free: Callable[[Any], None]

    def __init__(self) -> None:
        raise TypeError(f"{type(self).__name__} objects are made by generate() or load()")

    @classmethod
    def _own(cls: type[_Key], make: Callable[[Any], object]) -> _Key:
        handle = c_void_p()
        _check(make(ctypes.byref(handle)))
        key = object.__new__(cls)
        key._handle = handle
        return key

    @classmethod
    def _made(cls: type[_Key], status: object, handle: c_void_p) -> _Key:
        if status != _native.OK:
            _raise(status)
        key = object.__new__(cls)
        key._handle = handle
        return key

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle is not None and handle.value is not None:
            type(self)._free(handle)
            handle.value = None

    def __copy__(self: _Key) -> _Key:
        return self

    def __deepcopy__(self: _Key, memo: object) -> _Key:
        return self

    def __reduce__(self) -> NoReturn:
        raise TypeError(f"{type(self).__name__} objects hold key handles and cannot be pickled")

    def _equals(self, other: _Handle, compare: Callable[[Any, Any, Any], object]) -> bool:
        equal = c_int()
        _check(compare(self._handle, other._handle, ctypes.byref(equal)))
        return bool(equal.value)


class DESKey(_Handle):
    """A Triple-DES key: three-key EDE, CBC, PKCS#7 padding, a fresh random IV per message."""

    __slots__ = ()
    _free = _lib.qv_des_free

    @classmethod
    def generate(cls) -> DESKey:
        """A new key of 24 random bytes."""
        return cls._own(_lib.qv_des_generate)

    @classmethod
    def load(cls, path: StrPath) -> DESKey:
        """The key in the file at ``path`` (24 raw bytes; white space at either end is
        removed)."""
        handle = c_void_p()
        return cls._made(_lib.qv_des_load(_path(path, "path"), _byref(handle)), handle)

    def write(self, path: StrPath, exclusive: bool = False) -> None:
        """Writes the key file: a new file gets mode 0600 (less the umask); an existing one is
        replaced whole and keeps its mode, or with ``exclusive`` refused (``FileExistsError``)."""
        flags = _native.WRITE_EXCLUSIVE if exclusive else 0
        _check(_lib.qv_des_write_mode(self._handle, _path(path, "path"), flags))

    def encrypt(self, data: BytesLike) -> bytes:
        """The IV (8 bytes) followed by the CBC cipher text of the padded ``data``."""
        if type(data) is bytes:
            pointer: Any = data
            length = len(data)
        else:
            pointer, length = _input(data, "data")
        # _into's work, written out: the size is always enough.
        size = 16 + length - length % 8
        buffer = (_char * size)()
        out_len = c_size_t(size)
        status = _des_encrypt(self._handle, pointer, c_size_t(length), buffer, _byref(out_len))
        if status != _native.OK:
            _raise(status)
        return buffer.raw if out_len.value == size else buffer.raw[: out_len.value]

    def decrypt(self, data: BytesLike) -> bytes:
        """The clear text of what ``encrypt`` made. A wrong key or altered cipher text is not
        detected: it gives other bytes."""
        if type(data) is bytes:
            pointer: Any = data
            length = len(data)
        else:
            pointer, length = _input(data, "data")
        size = length - 8 if length > 8 else 0
        # _into's work, written out: this is the call where its overhead shows most.
        buffer = (_char * (size or 1))()
        out_len = c_size_t(size)
        try:
            status = _des_decrypt(self._handle, pointer, c_size_t(length), buffer, _byref(out_len))
            if status != _native.OK:
                _raise(status)  # the size is always enough: no second try
            # A slice of the array is one copy; .raw would make a second, unwiped one. A
            # c_char array slices to bytes, which the type stubs do not know.
            return buffer[: out_len.value]  # type: ignore[return-value]
        finally:
            buffer.raw = bytes(size)  # a copy in C: cheaper than a ctypes call of memset

    @classmethod
    def from_bytes(cls, data: BytesLike) -> DESKey:
        """The key of exactly 24 bytes; ``Error`` for any other length."""
        key = _Input(data, "data")
        return cls._own(lambda out: _lib.qv_des_from_bytes(key.pointer, key.length, out))

    def __eq__(self, other: object) -> bool:
        """The same key bytes, compared in constant time."""
        if not isinstance(other, DESKey):
            return NotImplemented
        return self._equals(other, _lib.qv_des_equal)

    def __hash__(self) -> int:
        # One value for every key: a hash of the bytes would be a fingerprint of the secret.
        return hash(DESKey)

    def __repr__(self) -> str:
        return "<quorvane.DESKey>"


class _Generation:
    """One key generation: its callback, which runs the caller's ``progress`` and stops the
    search once that raises or Ctrl-C comes, and what it raised."""

    __slots__ = ("progress", "raised", "interrupted", "callback")

    def __init__(self, progress: Callable[[int, int], object] | None) -> None:
        self.progress = progress
        self.raised: BaseException | None = None
        self.interrupted: tuple[int, Any] | None = None
        # A signal's Python handler runs as a callback's code starts, before any try: raising
        # KeyboardInterrupt there would be lost in ctypes. So SIGINT only takes note here, and
        # the handler that was in place runs once the library has returned.
        self.callback = _native.PROGRESS(self._tell)

    def _tell(self, _user: object, candidates: int, primes: int) -> int:
        if self.raised is not None or self.interrupted is not None:
            return _native.PROGRESS_STOP
        if self.progress is not None:
            try:
                self.progress(candidates, primes)
            except BaseException as error:  # noqa: B036 - handed to the caller below
                self.raised = error
                return _native.PROGRESS_STOP
        return _native.PROGRESS_CONTINUE

    def _note(self, signum: int, frame: Any) -> None:
        self.interrupted = (signum, frame)

    def run(self, cls: type[RSAKey], bits: int, threads: int) -> RSAKey:
        options = _native.GenerateOptions(
            ctypes.sizeof(_native.GenerateOptions), threads, self.callback, None
        )
        handle = c_void_p()
        previous: Any = None
        if threading.current_thread() is threading.main_thread():
            previous = signal.getsignal(signal.SIGINT)
            if callable(previous):
                signal.signal(signal.SIGINT, self._note)
            else:
                previous = None
        try:
            status = _lib.qv_rsa_generate_with(
                c_int64(bits), ctypes.byref(options), ctypes.byref(handle)
            )
        finally:
            if previous is not None:
                signal.signal(signal.SIGINT, previous)
        key: RSAKey | None = None
        if status == _native.OK:
            key = object.__new__(cls)
            key._handle = handle
        elif status != _native.ERROR_CANCELLED:
            _raise(status)
        if self.interrupted is not None:
            previous(*self.interrupted)  # KeyboardInterrupt, from Python's own handler
        if self.raised is not None:
            raise self.raised
        if key is None:
            _raise(status)
        return key


class RSAPubKey(_Handle):
    """An RSA public key: verifies PKCS#1 v1.5 signatures over the bare SHA-512 digest."""

    __slots__ = ("_hash",)
    _free = _lib.qv_rsa_pubkey_free

    @classmethod
    def load(cls, path: StrPath) -> RSAPubKey:
        """N and E from the first two lines of the file at ``path``, in decimal."""
        encoded = _path(path, "path")
        return cls._own(lambda out: _lib.qv_rsa_pubkey_load(encoded, out))

    def write(self, path: StrPath, exclusive: bool = False) -> None:
        """Writes N and E as two decimal lines: a new file gets mode 0644 (less the umask); with
        ``exclusive`` a file already there is refused (``FileExistsError``)."""
        flags = _native.WRITE_EXCLUSIVE if exclusive else 0
        _check(_lib.qv_rsa_pubkey_write_mode(self._handle, _path(path, "path"), flags))

    def verify(self, message: BytesLike, signature: BytesLike) -> None:
        """Returns when ``signature`` is the signature of ``message``; raises
        ``InvalidSignature`` when it is not, ``Error`` when the key cannot verify."""
        text = _Input(message, "message")
        signed = _Input(signature, "signature")
        _check(
            _lib.qv_rsa_pubkey_verify(
                self._handle, text.pointer, text.length, signed.pointer, signed.length
            )
        )

    @property
    def n(self) -> int:
        """The modulus."""
        decimal = _output(
            lambda out, out_len: _lib.qv_rsa_pubkey_modulus(self._handle, out, out_len)
        )
        return _decimal(decimal.rstrip(b"\0"))

    @property
    def e(self) -> int:
        """The public exponent."""
        value = c_int64()
        _check(_lib.qv_rsa_pubkey_exponent(self._handle, ctypes.byref(value)))
        return int(value.value)

    @property
    def bits(self) -> int:
        """The bit length of the modulus."""
        value = c_size_t()
        _check(_lib.qv_rsa_pubkey_bits(self._handle, ctypes.byref(value)))
        return int(value.value)

    # ---- formats, texts, numbers, fingerprints, digests and streams ----

    @classmethod
    def import_key(cls, data: BytesLike, format: str) -> RSAPubKey:
        """The public key in ``data``, read strictly in one of ``PUBLIC_FORMATS``."""
        number = _format(format)
        body = _Input(data, "data")
        return cls._own(
            lambda out: _lib.qv_rsa_pubkey_import(body.pointer, body.length, number, out)
        )

    @classmethod
    def parse(cls, text: Union[str, BytesLike]) -> RSAPubKey:
        """A public key file's text, read as ``load`` reads the file."""
        body = _text(text, "text")
        return cls._own(lambda out: _lib.qv_rsa_pubkey_parse(body.pointer, body.length, out))

    @classmethod
    def from_numbers(cls, n: int, e: int) -> RSAPubKey:
        """The key of N and E, checked as an import is."""
        modulus = _number(n, "n")
        exponent = _exponent(e)
        return cls._own(
            lambda out: _lib.qv_rsa_pubkey_from_numbers(
                modulus, len(modulus), c_int64(exponent), out
            )
        )

    def export(self, format: str) -> bytes:
        """The key in one of ``PUBLIC_FORMATS``: DER bytes, or PEM, OpenSSH or JWK text."""
        number = _format(format)
        return _output(
            lambda out, out_len: _lib.qv_rsa_pubkey_export(self._handle, number, out, out_len),
            4 * (self.bits + 7) // 8 + 256,
        )

    def export_to(self, path: StrPath, format: str) -> None:
        """``export`` written to ``path`` by the key-file writer (a new file gets 0644)."""
        number = _format(format)
        _check(_lib.qv_rsa_pubkey_export_write(self._handle, number, _path(path, "path")))

    def text(self) -> bytes:
        """The public key file's exact bytes."""
        return _output(
            lambda out, out_len: _lib.qv_rsa_pubkey_text(self._handle, out, out_len),
            self.bits // 3 + 32,
        )

    def fingerprint(self, kind: str = "sha256") -> str:
        """SHA-256 of the SPKI DER in hex, or with ``"openssh"`` the ``SHA256:...`` form."""
        kinds = {"sha256": _native.FINGERPRINT_SHA256, "openssh": _native.FINGERPRINT_OPENSSH}
        if kind not in kinds:
            raise ValueError(f"unknown fingerprint kind {kind!r}: 'sha256' or 'openssh'")
        text = _output(
            lambda out, out_len: _lib.qv_rsa_pubkey_fingerprint(
                self._handle, kinds[kind], out, out_len
            ),
            80,
        )
        return text.rstrip(b"\0").decode("ascii")

    def verify_digest(self, digest: BytesLike, signature: BytesLike) -> None:
        """``verify`` of a message whose SHA-512 digest is ``digest`` (64 bytes)."""
        h = _Input(digest, "digest")
        signed = _Input(signature, "signature")
        _check(
            _lib.qv_rsa_pubkey_verify_digest(
                self._handle, h.pointer, h.length, signed.pointer, signed.length
            )
        )

    def verify_file(self, fileobj: IO[bytes], signature: BytesLike) -> None:
        """``verify`` of what a binary file object holds, read in chunks to its end."""
        self.verify_digest(_digest_of(fileobj), signature)

    def __eq__(self, other: object) -> bool:
        """The same N and E."""
        if not isinstance(other, RSAPubKey):
            return NotImplemented
        return self._equals(other, _lib.qv_rsa_pubkey_equal)

    def __hash__(self) -> int:
        try:
            return self._hash
        except AttributeError:
            pass
        self._hash: int = hash((self.n, self.e))
        return self._hash

    def __repr__(self) -> str:
        return f"<quorvane.RSAPubKey {self.bits} bits>"


class RSAKey(_Handle):
    """An RSA private key with its public part: signs with PKCS#1 v1.5 over the bare SHA-512
    digest. The signature is deterministic and as long as the modulus."""

    __slots__ = ("_public",)
    _free = _lib.qv_rsa_free

    @classmethod
    def generate(
        cls,
        bits: int,
        threads: int = 1,
        progress: Callable[[int, int], object] | None = None,
    ) -> RSAKey:
        """A new two-prime key with E = 65537 and a modulus of exactly ``bits`` bits.

        ``threads`` (1 to 256) search for its primes, the calling one among them: more give one
        large key sooner, with the same distribution; a program that makes many keys at once
        does better with one thread per key. ``progress(candidates, primes)``, when given, is
        called from the searching threads, one call at a time, with the counts so far;
        whatever it raises ends the generation and is raised here. Ctrl-C (a
        ``KeyboardInterrupt``) ends it too, within a few exponentiations.
        """
        if isinstance(bits, bool) or not isinstance(bits, int):
            raise TypeError(f"bits must be int, not {type(bits).__name__}")
        if not -(2**63) <= bits < 2**63:
            raise OverflowError("bits does not fit in a signed 64-bit integer")
        if isinstance(threads, bool) or not isinstance(threads, int):
            raise TypeError(f"threads must be int, not {type(threads).__name__}")
        if not 1 <= threads <= 256:
            raise ValueError(f"threads must be 1 to 256, not {threads}")
        if progress is not None and not callable(progress):
            raise TypeError(f"progress must be callable, not {type(progress).__name__}")
        return _Generation(progress).run(cls, bits, threads)

    @classmethod
    def load(cls, public_path: StrPath, private_path: StrPath) -> RSAKey:
        """The pair in ``public_path`` (N, E) and ``private_path`` (D, then the primes). The
        public file is read first; the two are not checked against each other (``validate``
        does that)."""
        public = _path(public_path, "public_path")
        private = _path(private_path, "private_path")
        handle = c_void_p()
        return cls._made(_lib.qv_rsa_load(public, private, _byref(handle)), handle)

    def write(self, public_path: StrPath, private_path: StrPath, exclusive: bool = False) -> None:
        """Writes the private file (mode 0600) and the public file (0644), each replaced
        whole; with ``exclusive`` a file already at either path is refused
        (``FileExistsError``). The private file goes first: when the public one is refused, the
        private one has been written."""
        public = _path(public_path, "public_path")
        private = _path(private_path, "private_path")
        flags = _native.WRITE_EXCLUSIVE if exclusive else 0
        _check(_lib.qv_rsa_write_mode(self._handle, public, private, flags))

    def sign(self, message: BytesLike) -> bytes:
        """The signature of ``message``."""
        pointer, length = _input(message, "message")
        # Room for the largest modulus: no call to ask for this key's size.
        return _into(_rsa_sign, self._handle, pointer, length, _MAX_SIGNATURE)

    def validate(self) -> None:
        """Raises ``Error`` unless the two halves are one key."""
        _check(_lib.qv_rsa_validate(self._handle))

    @property
    def public_key(self) -> RSAPubKey:
        """The public half, as an ``RSAPubKey``."""
        try:
            return self._public
        except AttributeError:
            pass
        handle = self._handle
        self._public: RSAPubKey = RSAPubKey._own(lambda out: _lib.qv_rsa_public_key(handle, out))
        return self._public

    # ---- formats, texts, numbers, digests and streams ----

    @classmethod
    def import_key(
        cls, data: BytesLike, format: str, passphrase: Optional[Union[str, BytesLike]] = None
    ) -> RSAKey:
        """The private key in ``data``, read strictly in one of ``PRIVATE_FORMATS`` and
        checked as ``validate`` checks it; an encrypted PKCS#8 needs ``passphrase``."""
        number = _format(format)
        body = _Input(data, "data")
        secret = _passphrase(passphrase)
        pointer = secret.pointer if secret is not None else None
        length = secret.length if secret is not None else 0
        return cls._own(
            lambda out: _lib.qv_rsa_import(body.pointer, body.length, number, pointer, length, out)
        )

    @classmethod
    def parse(
        cls, public_text: Union[str, BytesLike], private_text: Union[str, BytesLike]
    ) -> RSAKey:
        """The two key files' texts, read as ``load`` reads the files."""
        public = _text(public_text, "public_text")
        private = _text(private_text, "private_text")
        return cls._own(
            lambda out: _lib.qv_rsa_parse(
                public.pointer, public.length, private.pointer, private.length, out
            )
        )

    @classmethod
    def from_numbers(cls, n: int, e: int, d: int, p: int, q: int) -> RSAKey:
        """The key of these numbers with its CRT values, checked as an import is."""
        numbers = [_number(value, name) for value, name in ((n, "n"), (d, "d"), (p, "p"), (q, "q"))]
        exponent = _exponent(e)
        modulus, private, first, second = numbers
        return cls._own(
            lambda out: _lib.qv_rsa_from_numbers(
                modulus,
                len(modulus),
                c_int64(exponent),
                private,
                len(private),
                first,
                len(first),
                second,
                len(second),
                out,
            )
        )

    @staticmethod
    def recover_public(private_path: StrPath) -> RSAPubKey:
        """The public key of the private key file alone (N = p q, E from D and the primes)."""
        private = _path(private_path, "private_path")
        return RSAPubKey._own(lambda out: _lib.qv_rsa_recover_public(private, out))

    def _export_arguments(
        self, format: str, passphrase: object, unencrypted: bool, kdf: str
    ) -> tuple[int, Optional[_Input], int]:
        number = _format(format)
        if passphrase is None and not unencrypted:
            raise ValueError(
                f"export {format}: a private key leaves in the clear only when asked to "
                "(unencrypted=True)"
            )
        if kdf not in ("scrypt", "pbkdf2"):
            raise ValueError(f"unknown kdf {kdf!r}: 'scrypt' or 'pbkdf2'")
        flags = (_native.EXPORT_UNENCRYPTED if unencrypted else 0) | (
            _native.EXPORT_PBKDF2 if kdf == "pbkdf2" else 0
        )
        return number, _passphrase(passphrase), flags

    def export(
        self,
        format: str,
        passphrase: Optional[Union[str, BytesLike]] = None,
        unencrypted: bool = False,
        kdf: str = "scrypt",
    ) -> bytes:
        """The key in one of ``PRIVATE_FORMATS``. PKCS#8 is encrypted with ``passphrase``
        (PBES2, AES-256-CBC, ``kdf`` "scrypt" or "pbkdf2"); without one the key leaves only
        with ``unencrypted=True``, else ``ValueError``."""
        number, secret, flags = self._export_arguments(format, passphrase, unencrypted, kdf)
        pointer = secret.pointer if secret is not None else None
        length = secret.length if secret is not None else 0
        return _output(
            lambda out, out_len: _lib.qv_rsa_export(
                self._handle, number, pointer, length, flags, out, out_len
            ),
            4 * (self.public_key.bits + 7) // 8 + 1024,
            secret=True,
        )

    def export_to(
        self,
        path: StrPath,
        format: str,
        passphrase: Optional[Union[str, BytesLike]] = None,
        unencrypted: bool = False,
        kdf: str = "scrypt",
    ) -> None:
        """``export`` written to ``path`` by the key-file writer, as a secret (0600)."""
        number, secret, flags = self._export_arguments(format, passphrase, unencrypted, kdf)
        pointer = secret.pointer if secret is not None else None
        length = secret.length if secret is not None else 0
        _check(
            _lib.qv_rsa_export_write(
                self._handle, number, pointer, length, flags, _path(path, "path")
            )
        )

    def private_text(self) -> bytes:
        """The private key file's exact bytes: secret."""
        return _output(
            lambda out, out_len: _lib.qv_rsa_private_text(self._handle, out, out_len),
            self.public_key.bits + 64,
            secret=True,
        )

    def sign_digest(self, digest: BytesLike) -> bytes:
        """``sign`` of a message whose SHA-512 digest is ``digest``: exactly 64 bytes."""
        h = _Input(digest, "digest")
        return _output(
            lambda out, out_len: _lib.qv_rsa_sign_digest(
                self._handle, h.pointer, h.length, out, out_len
            ),
            (self.public_key.bits + 7) // 8,
        )

    def sign_file(self, fileobj: IO[bytes]) -> bytes:
        """``sign`` of what a binary file object holds, read in chunks to its end."""
        return self.sign_digest(_digest_of(fileobj))

    def __eq__(self, other: object) -> bool:
        """The same N, E, D and primes; the private numbers compared in constant time."""
        if not isinstance(other, RSAKey):
            return NotImplemented
        return self._equals(other, _lib.qv_rsa_equal)

    def __hash__(self) -> int:
        # The public half's: equal keys have equal public halves, and it tells nothing secret.
        return hash(self.public_key)

    def __repr__(self) -> str:
        return f"<quorvane.RSAKey {self.public_key.bits} bits>"
