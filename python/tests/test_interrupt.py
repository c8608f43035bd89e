"""Exceptions from Python code, Ctrl-C and the interpreter lock."""

import os
import select
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
import scipy.sparse.linalg as sla

import varnel
from conftest import laplacian_1d, random_hermitian


class Failure(Exception):
    pass


def test_matvec_exception_propagates_unchanged():
    a = random_hermitian(40, "complex128", seed=4)
    raised = Failure("from matvec")

    def matvec(x):
        if matvec.calls == 5:
            raise raised
        matvec.calls += 1
        return a @ x

    matvec.calls = 0
    operator = sla.LinearOperator(a.shape, matvec=matvec, dtype=a.dtype)
    with pytest.raises(Failure) as caught:
        varnel.eigsh(operator, k=2)
    assert caught.value is raised
    assert any(entry.name == "matvec" for entry in caught.traceback)


@pytest.mark.parametrize("kind", ["sparse", "operator", "sigma"])
def test_callback_reports_progress_and_can_stop_the_solve(kind):
    a = laplacian_1d(20000)
    matrix = sla.aslinearoperator(a) if kind == "operator" else a
    # With sigma: the 50 nearest 1.3 take some 450 solves, well over a poll
    # interval; the callback also sees the wanted count.
    wanted = dict(k=50, sigma=1.3) if kind == "sigma" else dict(k=4, maxiter=50_000)
    seen = []

    def callback(progress):
        seen.append(progress)
        if len(seen) == 2:
            raise Failure("enough")

    with pytest.raises(Failure, match="enough"):
        varnel.eigsh(matrix, callback=callback, **wanted)
    assert len(seen) == 2
    assert 0 < seen[0]["products"] < seen[1]["products"]
    assert 0 < seen[0]["seconds"] < seen[1]["seconds"]
    assert all(p["wanted"] == wanted["k"] and 0 <= p["converged"] <= wanted["k"] for p in seen)


def test_lock_released_during_a_sparse_solve():
    # With a long switch interval a thread holding the interpreter lock keeps
    # it: the main thread runs during the solve only if the solve releases it.
    a = laplacian_1d(50000)
    main_ran = threading.Event()
    first_poll = threading.Event()
    seen_by_polls = []

    def callback(progress):
        seen_by_polls.append(main_ran.is_set())
        first_poll.set()

    def run():
        varnel.solve(a, k=4, maxiter=600, return_eigenvectors=False, callback=callback)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)
    try:
        worker = threading.Thread(target=run)
        worker.start()
        first_poll.wait()
        main_ran.set()
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert len(seen_by_polls) >= 2
    assert any(seen_by_polls[1:])


CHILD = textwrap.dedent("""
    import sys, time
    import scipy.sparse.linalg as sla
    sys.path.insert(0, {tests!r})
    import varnel
    from conftest import laplacian_1d

    # The lowest eigenvalues of a long chain take tens of thousands of steps.
    a = laplacian_1d(200000)
    matrix = a if sys.argv[1] == "sparse" else sla.aslinearoperator(a)

    # No callback: a callback's Python code would see the signal itself.
    print("running", flush=True)
    try:
        varnel.eigsh(matrix, k=6)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("KeyboardInterrupt", flush=True)
""")

#: How soon after SIGINT the solve must have stopped: the solve polls every
#: 0.05 s (measured: 0.02-0.04 s from the signal to the exception); the bound
#: is generous so that a loaded test machine cannot fail it, while a solve
#: that missed the signal runs on for a minute.
INTERRUPT_SECONDS = 3.0


@pytest.mark.parametrize("kind", ["sparse", "operator"])
def test_ctrl_c_raises_keyboard_interrupt(kind):
    script = CHILD.format(tests=os.path.dirname(__file__))
    child = subprocess.Popen([sys.executable, "-c", script, kind], stdout=subprocess.PIPE,
                             text=True, env=dict(os.environ))
    try:
        assert child.stdout.readline().strip() == "running"
        time.sleep(0.5)  # well into the solve: the input checks take milliseconds
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        # A solve that ignored the signal would run for a minute: wait 10 s.
        ready, _, _ = select.select([child.stdout], [], [], 10.0)
        assert ready, "the solve went on after SIGINT"
        line = child.stdout.readline().strip()
        elapsed = time.monotonic() - sent
        assert line == "KeyboardInterrupt"
        assert elapsed < INTERRUPT_SECONDS, f"stopped {elapsed:.3f} s after SIGINT"
        assert child.wait(timeout=10) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
