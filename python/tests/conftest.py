# SPDX-License-Identifier: Apache-2.0
"""The package against the tool and the C++ API of the same build.

QUORVANE_LIBRARY names the shared library under test, QUORVANE_TOOL the quorvane binary and
QUORVANE_INTEROP_HELPER the C++ API's command-line helper (tests/interop_helper.cpp). Tests
that need the tool or the helper skip without them, and fail instead where CI is set.
"""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Callable

import pytest


def _program(variable: str) -> Path:
    value = os.environ.get(variable)
    if not value:
        message = f"{variable} is not set"
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)
    # Absolute, as the tests run it from directories of their own.
    return Path(value).resolve()


@pytest.fixture(scope="session")
def tool() -> Callable[..., subprocess.CompletedProcess[str]]:
    """Runs the quorvane binary in a directory: tool(cwd, *args)."""
    binary = _program("QUORVANE_TOOL")

    def run(cwd: Path, *args: str) -> subprocess.CompletedProcess[str]:
        return subprocess.run([binary, *args], cwd=cwd, capture_output=True, text=True)

    return run


class Helper:
    """The C++ API on the key files of one directory."""

    def __init__(self, binary: Path) -> None:
        self.binary = binary

    def run(self, keys: Path, *args: object) -> subprocess.CompletedProcess[bytes]:
        return subprocess.run([self.binary, keys, *map(str, args)], capture_output=True)

    def output(self, keys: Path, action: str, data: bytes) -> bytes:
        """What ``action`` (sign, encrypt, decrypt) makes of ``data``; fails on an error."""
        (keys / "in").write_bytes(data)
        result = self.run(keys, action, keys / "in", keys / "out")
        assert result.returncode == 0, result.stderr
        return (keys / "out").read_bytes()

    def error(self, keys: Path, *args: object) -> str:
        """The C++ API's message for a call that must fail."""
        result = self.run(keys, *args)
        assert result.returncode == 1, (result.returncode, result.stderr)
        prefix = b"quorvane_interop_helper: "
        assert result.stderr.startswith(prefix) and result.stderr.endswith(b"\n")
        return result.stderr[len(prefix) : -1].decode("utf-8", "surrogateescape")


@pytest.fixture(scope="session")
def helper() -> Helper:
    return Helper(_program("QUORVANE_INTEROP_HELPER"))


@pytest.fixture(scope="session")
def tool_keys(tmp_path_factory: pytest.TempPathFactory, tool) -> Path:
    """A directory with des-key, rsa-key.pub and rsa-key (1024 bits) from the tool."""
    keys = tmp_path_factory.mktemp("tool-keys")
    for args in (("gen-des",), ("gen-rsa", "-s", "1024")):
        result = tool(keys, *args)
        assert result.returncode == 0, result.stderr
    return keys
