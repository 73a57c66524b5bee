# SPDX-License-Identifier: Apache-2.0
import os
import signal
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import quorvane

KEYS_PER_THREAD = 60


def test_two_threads_generate_in_parallel():
    # Each thread makes keys until a progress call of one finds the other in the middle of a
    # generation of its own: after its first progress call and before its return. A GIL held
    # through a call, or a lock in the library around a generation, makes that impossible; with
    # no forced switch between threads (the switch interval far above a key's time), only a
    # call that lets go of the GIL lets the other thread run. Nothing here depends on how many
    # cores are free: the two need only take turns.
    inside = [-1, -1]  # per thread: progress calls in its current generation, -1 between them
    overlaps = []

    def work(me):
        other = 1 - me

        def progress(candidates, primes):
            inside[me] += 1
            if inside[other] > 0:
                overlaps.append(me)

        for _ in range(KEYS_PER_THREAD):
            if overlaps:
                break
            inside[me] = 0
            quorvane.RSAKey.generate(2048, progress=progress)
            inside[me] = -1

    previous = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        threads = [threading.Thread(target=work, args=(me,)) for me in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(previous)
    assert overlaps, f"{KEYS_PER_THREAD} keys each, and never one inside the other's generation"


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


@pytest.mark.parametrize("threads", [1, 4])
def test_progress_sees_running_counts_from_the_searching_threads(threads):
    seen = []
    callers = set()

    def progress(candidates, primes):
        seen.append((candidates, primes))
        callers.add(threading.get_ident())

    key = quorvane.RSAKey.generate(1024, threads=threads, progress=progress)
    key.validate()
    assert key.public_key.bits == 1024
    assert seen == sorted(seen) and seen[-1][1] >= 2 and seen[-1][0] > seen[-1][1]
    if threads == 1:
        assert callers == {threading.get_ident()}


class _Stop(Exception):
    pass


@pytest.mark.parametrize("threads", [1, 3])
def test_what_progress_raises_ends_the_generation_and_reaches_the_caller(threads):
    calls = []
    stop = _Stop("enough")

    def progress(candidates, primes):
        calls.append(candidates)
        if len(calls) == 2:
            raise stop

    with pytest.raises(_Stop) as raised:
        quorvane.RSAKey.generate(4096, threads=threads, progress=progress)
    assert raised.value is stop
    assert len(calls) == 2, "no call after the one that raised"


@pytest.mark.parametrize(
    "threads, error",
    [(0, ValueError), (257, ValueError), (True, TypeError), (2.0, TypeError)],
)
def test_thread_counts_are_checked(threads, error):
    with pytest.raises(error):
        quorvane.RSAKey.generate(512, threads=threads)


def test_progress_must_be_callable():
    with pytest.raises(TypeError):
        quorvane.RSAKey.generate(512, progress=3)


@pytest.mark.skipif(
    threading.current_thread() is not threading.main_thread(), reason="signals go to main"
)
@pytest.mark.parametrize("threads", [1, 4])
def test_ctrl_c_ends_an_8192_bit_generation(threads):
    # SIGINT once the generation has started, sent from its first progress call rather than
    # after a delay (four threads can make a key of this size in a third of a second): it
    # must end with KeyboardInterrupt, not a key; Python's handler is back in place after.
    calls = []

    def progress(candidates, primes):
        calls.append(candidates)
        if len(calls) == 1:
            os.kill(os.getpid(), signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        quorvane.RSAKey.generate(8192, threads=threads, progress=progress)
    assert calls
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert quorvane.RSAKey.generate(512).public_key.bits == 512
