#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# GenRSAKeys in-process (quorvane_keygen, bench/keygen.cpp) against OpenSSL 4.0's generator
# (bench/keygen_peer.py, run by the python3 on PATH with its `cryptography`), and optionally
# against an earlier build's quorvane_keygen, in turn (each first in turn): ROUNDS rounds of
# COUNT keys each. Prints each side's median and 99th percentile over all its keys and their
# ratios to the peer's. A key's time is heavy-tailed, so read the medians over hundreds of keys.
#
#   bench/keygen_compare.py KEYGEN BITS ROUNDS COUNT [THREADS [EARLIER-KEYGEN]]
#
# OPENSSL_ia32cap in the environment reaches every side: ~0x0:~0x200000 masks AVX-512 IFMA.
import os
import subprocess
import sys
from pathlib import Path


def keys(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return [float(line) for line in out.split()]


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main():
    keygen, bits, rounds, count = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    threads = sys.argv[5] if len(sys.argv) > 5 else "1"
    earlier = sys.argv[6] if len(sys.argv) > 6 else None
    peer = [sys.executable, str(Path(__file__).with_name("keygen_peer.py")), bits, count]
    sides = {"GenRSAKeys": [keygen, bits, count, threads], "OpenSSL 4.0": peer}
    if earlier:
        sides["earlier"] = [earlier, bits, count]
    times = {name: [] for name in sides}
    order = list(sides)
    for _ in range(rounds):
        for name in order:
            times[name] += keys(sides[name])
        order = order[1:] + order[:1]  # each side runs first in turn
    base = times["OpenSSL 4.0"]
    mask = os.environ.get("OPENSSL_ia32cap", "unset")
    print(f"{bits} bits, {threads} threads, OPENSSL_ia32cap={mask}, {len(base)} keys a side")
    for name, values in times.items():
        median, p99 = quantile(values, 0.5), quantile(values, 0.99)
        print(
            f"  {name:12s} median {median:9.2f} ms  p99 {p99:9.2f} ms  "
            f"ratio to OpenSSL 4.0: median {median / quantile(base, 0.5):.3f}  "
            f"p99 {p99 / quantile(base, 0.99):.3f}"
        )
    if earlier:
        ratio = quantile(times["GenRSAKeys"], 0.5) / quantile(times["earlier"], 0.5)
        print(f"  GenRSAKeys / earlier build, medians: {ratio:.3f}")


if __name__ == "__main__":
    main()
