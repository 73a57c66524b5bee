# SPDX-License-Identifier: Apache-2.0
"""The C interface of libquorvane, loaded with ctypes.

CDLL releases the GIL around every call, so threads that generate, sign or encrypt run in
parallel; the library allows any call on one handle from many threads at once.
"""

from __future__ import annotations

import ctypes
import os
import sys
from ctypes import POINTER, c_char_p, c_int, c_int64, c_size_t, c_uint, c_uint64, c_void_p

SYSTEM_LIBRARY = "libquorvane.so.1"
API_VERSION = 3

OK = 0
ERROR = -1
ERROR_NULL_POINTER = -2
ERROR_BUFFER_TOO_SMALL = -3
ERROR_INVALID_SIGNATURE = -4
ERROR_OUT_OF_MEMORY = -5
ERROR_CANCELLED = -6
ERROR_INVALID_ARGUMENT = -7
ERROR_INVALID_KEY = -8
ERROR_FILE_SYSTEM = -9

PROGRESS_CONTINUE = 0
PROGRESS_STOP = 1


def _requested_path() -> str | None:
    """$QUORVANE_LIBRARY, unless the interpreter ignores the environment (-E, -I)."""
    if sys.flags.ignore_environment:
        return None
    path = os.environ.get("QUORVANE_LIBRARY")
    if path and not os.path.isabs(path):
        # A relative path would be looked up where the program happens to run.
        raise ImportError(
            f"quorvane: QUORVANE_LIBRARY={path!r} is not an absolute path; give the "
            f"library's absolute path, or unset it to use the system's {SYSTEM_LIBRARY}"
        )
    return path or None


def _load() -> ctypes.CDLL:
    # A path that is set is the only one tried: falling back to another copy of the library
    # would hide that the one asked for is missing.
    path = _requested_path()
    if path:
        try:
            return ctypes.CDLL(path)
        except OSError as error:
            raise ImportError(
                f"quorvane: cannot load QUORVANE_LIBRARY={path!r} ({error}); unset it to use "
                f"the system's {SYSTEM_LIBRARY}"
            ) from None
    try:
        return ctypes.CDLL(SYSTEM_LIBRARY)
    except OSError as error:
        raise ImportError(
            f"quorvane: cannot load the system's {SYSTEM_LIBRARY} ({error}); install "
            f"libquorvane1 or set QUORVANE_LIBRARY to the library's path"
        ) from None


lib = _load()

_PP = POINTER(c_void_p)
_SIZE = POINTER(c_size_t)
_BUFFER = c_void_p

PROGRESS = ctypes.CFUNCTYPE(c_int, c_void_p, c_uint64, c_uint64)


class GenerateOptions(ctypes.Structure):
    """qv_rsa_generate_options."""

    _fields_ = [
        ("size", c_size_t),
        ("threads", c_uint),
        ("progress", PROGRESS),
        ("user", c_void_p),
    ]


# c_char_p results are copied into bytes at once: qv_last_error's text lives only until this
# thread's next call of the library.
_PROTOTYPES: dict[str, tuple[object, list[object]]] = {
    "qv_api_version": (c_int, []),
    "qv_supports_api": (c_int, [c_int]),
    "qv_status_text": (c_char_p, [c_int]),
    "qv_version": (c_char_p, []),
    "qv_last_error": (c_char_p, []),
    "qv_last_errno": (c_int, []),
    "qv_last_path": (c_char_p, []),
    "qv_des_generate": (c_int, [_PP]),
    "qv_des_load": (c_int, [c_char_p, _PP]),
    "qv_des_write": (c_int, [c_void_p, c_char_p]),
    "qv_des_encrypt": (c_int, [c_void_p, _BUFFER, c_size_t, _BUFFER, _SIZE]),
    "qv_des_decrypt": (c_int, [c_void_p, _BUFFER, c_size_t, _BUFFER, _SIZE]),
    "qv_des_ciphertext_len": (c_int, [c_size_t, _SIZE]),
    "qv_des_equal": (c_int, [c_void_p, c_void_p, POINTER(c_int)]),
    "qv_des_free": (None, [c_void_p]),
    "qv_rsa_generate": (c_int, [c_int64, _PP]),
    "qv_rsa_generate_with": (c_int, [c_int64, c_void_p, _PP]),
    "qv_rsa_load": (c_int, [c_char_p, c_char_p, _PP]),
    "qv_rsa_write": (c_int, [c_void_p, c_char_p, c_char_p]),
    "qv_rsa_sign": (c_int, [c_void_p, _BUFFER, c_size_t, _BUFFER, _SIZE]),
    "qv_rsa_signature_len": (c_int, [c_void_p, _SIZE]),
    "qv_rsa_equal": (c_int, [c_void_p, c_void_p, POINTER(c_int)]),
    "qv_rsa_validate": (c_int, [c_void_p]),
    "qv_rsa_public_key": (c_int, [c_void_p, _PP]),
    "qv_rsa_free": (None, [c_void_p]),
    "qv_rsa_pubkey_load": (c_int, [c_char_p, _PP]),
    "qv_rsa_pubkey_write": (c_int, [c_void_p, c_char_p]),
    "qv_rsa_pubkey_verify": (c_int, [c_void_p, _BUFFER, c_size_t, _BUFFER, c_size_t]),
    "qv_rsa_pubkey_bits": (c_int, [c_void_p, _SIZE]),
    "qv_rsa_pubkey_exponent": (c_int, [c_void_p, POINTER(c_int64)]),
    "qv_rsa_pubkey_modulus": (c_int, [c_void_p, c_char_p, _SIZE]),
    "qv_rsa_pubkey_equal": (c_int, [c_void_p, c_void_p, POINTER(c_int)]),
    "qv_rsa_pubkey_free": (None, [c_void_p]),
    # Version 2: formats, texts, numbers, fingerprints, digest and descriptor signatures.
    "qv_key_format_name": (c_char_p, [c_int]),
    "qv_key_format_from_name": (c_int, [c_char_p, POINTER(c_int)]),
    "qv_rsa_pubkey_export": (c_int, [c_void_p, c_int, _BUFFER, _SIZE]),
    "qv_rsa_export": (c_int, [c_void_p, c_int, _BUFFER, c_size_t, c_uint, _BUFFER, _SIZE]),
    "qv_rsa_pubkey_export_write": (c_int, [c_void_p, c_int, c_char_p]),
    "qv_rsa_export_write": (c_int, [c_void_p, c_int, _BUFFER, c_size_t, c_uint, c_char_p]),
    "qv_rsa_pubkey_import": (c_int, [_BUFFER, c_size_t, c_int, _PP]),
    "qv_rsa_import": (c_int, [_BUFFER, c_size_t, c_int, _BUFFER, c_size_t, _PP]),
    "qv_rsa_pubkey_parse": (c_int, [c_char_p, c_size_t, _PP]),
    "qv_rsa_parse": (c_int, [c_char_p, c_size_t, c_char_p, c_size_t, _PP]),
    "qv_rsa_pubkey_text": (c_int, [c_void_p, _BUFFER, _SIZE]),
    "qv_rsa_private_text": (c_int, [c_void_p, _BUFFER, _SIZE]),
    "qv_rsa_pubkey_from_numbers": (c_int, [_BUFFER, c_size_t, c_int64, _PP]),
    "qv_rsa_from_numbers": (
        c_int,
        [_BUFFER, c_size_t, c_int64, _BUFFER, c_size_t, _BUFFER, c_size_t, _BUFFER, c_size_t, _PP],
    ),
    "qv_rsa_recover_public": (c_int, [c_char_p, _PP]),
    "qv_des_from_bytes": (c_int, [_BUFFER, c_size_t, _PP]),
    "qv_rsa_pubkey_fingerprint": (c_int, [c_void_p, c_int, c_char_p, _SIZE]),
    "qv_rsa_sign_digest": (c_int, [c_void_p, _BUFFER, c_size_t, _BUFFER, _SIZE]),
    "qv_rsa_pubkey_verify_digest": (c_int, [c_void_p, _BUFFER, c_size_t, _BUFFER, c_size_t]),
    "qv_rsa_sign_fd": (c_int, [c_void_p, c_int, _BUFFER, _SIZE]),
    "qv_rsa_pubkey_verify_fd": (c_int, [c_void_p, c_int, _BUFFER, c_size_t]),
    "qv_file_write": (c_int, [c_char_p, _BUFFER, c_size_t, c_int]),
    "qv_des_write_mode": (c_int, [c_void_p, c_char_p, c_uint]),
    "qv_rsa_write_mode": (c_int, [c_void_p, c_char_p, c_char_p, c_uint]),
    "qv_rsa_pubkey_write_mode": (c_int, [c_void_p, c_char_p, c_uint]),
}

WRITE_EXCLUSIVE = 1
EXPORT_UNENCRYPTED = 1
EXPORT_PBKDF2 = 2
FINGERPRINT_SHA256 = 0
FINGERPRINT_OPENSSH = 1

try:
    # The version first: an older library lacks some of the functions below.
    lib.qv_api_version.restype = c_int
    lib.qv_api_version.argtypes = []
    if lib.qv_api_version() < API_VERSION:
        raise ImportError(
            f"quorvane: the library offers C interface {lib.qv_api_version()}, "
            f"this package needs {API_VERSION}"
        )
    for _name, (_restype, _argtypes) in _PROTOTYPES.items():
        _function = getattr(lib, _name)
        _function.restype = _restype
        _function.argtypes = _argtypes
except AttributeError as _missing:
    raise ImportError(f"quorvane: the library lacks the C interface ({_missing})") from None
