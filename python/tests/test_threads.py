# SPDX-License-Identifier: Apache-2.0
import os
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import quorvane

KEYS_PER_THREAD = 60


def _generate(count):
    for _ in range(count):
        quorvane.RSAKey.generate(bits=1024)


def _two_threads(count):
    threads = [threading.Thread(target=_generate, args=(count,)) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def _seconds(work, *args):
    start = time.perf_counter()
    work(*args)
    return time.perf_counter() - start


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="needs two cores")
def test_two_threads_generate_in_parallel():
    # With the GIL held during a call, two threads would take twice one thread's time; a key's
    # time varies a lot, so each side makes many keys and the best of three rounds counts.
    ratios = []
    for _ in range(3):
        one = _seconds(_generate, KEYS_PER_THREAD)
        two = _seconds(_two_threads, KEYS_PER_THREAD)
        ratios.append(two / one)
        if ratios[-1] < 1.6:
            break
    assert min(ratios) < 1.6, f"two threads / one thread: {ratios}"


def test_threads_share_keys(tmp_path):
    des_key = quorvane.DESKey.generate()
    pair = quorvane.RSAKey.generate(bits=1024)
    messages = [bytes([index]) * (index * 7) for index in range(64)]
    expected = [pair.sign(message) for message in messages]

    def work(index):
        message = messages[index]
        signature = pair.sign(message)
        pair.public_key.verify(message, signature)
        return signature, des_key.decrypt(des_key.encrypt(message))

    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(work, range(len(messages))))
    assert [signature for signature, _ in results] == expected
    assert [clear for _, clear in results] == messages


def test_each_thread_reads_its_own_message(tmp_path):
    # Two threads fail over and over with different messages: each must see its own, never the
    # other's, though the library's last message is read after the call returns.
    barrier = threading.Barrier(2)
    seen = {}

    def fail(name, call):
        barrier.wait()
        messages = set()
        for _ in range(2000):
            try:
                call()
            except quorvane.Error as error:
                messages.add(str(error))
        seen[name] = messages

    des_key = quorvane.DESKey.generate()
    threads = [
        threading.Thread(
            target=fail, args=("load", lambda: quorvane.DESKey.load(tmp_path / "none"))
        ),
        threading.Thread(target=fail, args=("decrypt", lambda: des_key.decrypt(b"short"))),
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert seen == {
        "load": {f"open {tmp_path / 'none'}: No such file or directory"},
        "decrypt": {"ciphered content is too short"},
    }
