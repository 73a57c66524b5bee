#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# The Python package per call against the C++ API on the same library: runs quorvane_percall
# (bench/percall.cpp) and the same calls through the package in turn, call by call (so that
# the two sides of a ratio are timed within a second or so of each other), ROUNDS times, and
# prints each call's median time on either side and the median of the per-round ratios.
#
#   QUORVANE_LIBRARY=$PWD/build/X/libquorvane.so.1 PYTHONPATH=python \
#       bench/percall.py build/X/bench/quorvane_percall [ROUNDS]
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import quorvane


def best(rounds, count, call):
    fastest = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(count):
            call()
        fastest = min(fastest, (time.perf_counter() - start) / count)
    return fastest * 1e6


def python_calls(folder):
    des = quorvane.DESKey.load(folder / "des-key")
    pair = quorvane.RSAKey.load(folder / "rsa-key.pub", folder / "rsa-key")
    small, large = b"x" * 64, b"x" * (1 << 20)
    ciphered = des.encrypt(small)
    des_path = str(folder / "des-key")
    public, private = str(folder / "rsa-key.pub"), str(folder / "rsa-key")
    return [
        ("des-encrypt-64", 20000, lambda: des.encrypt(small)),
        ("des-decrypt-64", 20000, lambda: des.decrypt(ciphered)),
        ("des-load", 5000, lambda: quorvane.DESKey.load(des_path)),
        ("rsa-load", 2000, lambda: quorvane.RSAKey.load(public, private)),
        ("rsa-sign-2048", 300, lambda: pair.sign(small)),
        ("des-encrypt-1m", 20, lambda: des.encrypt(large)),
    ]


def main():
    program = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        quorvane.DESKey.generate().write(folder / "des-key")
        quorvane.RSAKey.generate(2048).write(folder / "rsa-key.pub", folder / "rsa-key")
        calls = python_calls(folder)
        ours, theirs, ratios = {}, {}, {}
        for _ in range(rounds):
            for name, count, call in calls:
                out = subprocess.run(
                    [program, str(folder), "3", name], check=True, capture_output=True, text=True
                ).stdout
                cxx = {line.split()[0]: float(line.split()[1]) for line in out.splitlines()}
                py = best(3, count, call)
                ours.setdefault(name, []).append(py)
                theirs.setdefault(name, []).append(cxx[name])
                ratios.setdefault(name, []).append(py / cxx[name])
        for name, _, _ in calls:
            print(
                f"{name:16s} Python {statistics.median(ours[name]):10.2f} us  "
                f"C++ {statistics.median(theirs[name]):10.2f} us  "
                f"ratio {statistics.median(ratios[name]):.3f} "
                f"[{min(ratios[name]):.3f}-{max(ratios[name]):.3f}]"
            )


if __name__ == "__main__":
    main()
