#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# The peer of quorvane_keygen: OpenSSL 4.0's RSA key generator, as the `cryptography` package
# bundles it, timed in-process the same way: COUNT keys of BITS bits, each key's time in ms on
# a line of its own.
#
#   bench/keygen_peer.py BITS COUNT
import sys
import time

from cryptography.hazmat.primitives.asymmetric import rsa


def main() -> int:
    bits, count = int(sys.argv[1]), int(sys.argv[2])
    for _ in range(count):
        start = time.perf_counter()
        rsa.generate_private_key(public_exponent=65537, key_size=bits)
        print(f"{(time.perf_counter() - start) * 1000:.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
