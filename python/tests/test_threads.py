"""The estimation without the GIL: other Python threads run meanwhile, the
callbacks come on the calling thread, and Ctrl-C (a signal, or an exception
from a callback) stops a long estimate through the library's cancellation
check."""

import os
import signal
import threading
import time

import numpy as np
import pytest

import hapfreq
from conftest import EXAMPLES


def long_genotypes():
    # 1000 random individuals at 14 biallelic loci: with best=True and 40
    # starts the final EM runs for many seconds (20 starts took 11 s on one
    # thread on the machine these tests were written on), long after the
    # first progress lines.
    rng = np.random.default_rng(5)
    return hapfreq.Genotypes(rng.integers(1, 3, size=(1000, 14, 2)))


LONG = {"best": True, "starts": 40}
# How soon a stop must take effect: the cancellation check is polled at
# every EM update, milliseconds apart here.
LATENCY = 1.0


def test_another_python_thread_runs_during_an_estimate():
    # No progress callback: Python code run inside the estimate would let
    # other threads in whether or not the estimate itself lets go the GIL.
    g = long_genotypes()
    count = 0
    stop, running, done = threading.Event(), threading.Event(), threading.Event()
    seen = {}

    def counting():
        nonlocal count
        while not stop.is_set():
            count += 1

    # Counts for 0.3 s once the estimate has begun, then stops it with a
    # signal; with the GIL held by the estimate neither thread would run.
    def interrupt_once_counted():
        running.wait()
        time.sleep(0.2)
        before = count
        time.sleep(0.3)
        seen["counted"] = count - before
        if not done.is_set():
            seen["sent"] = time.perf_counter()
            os.kill(os.getpid(), signal.SIGINT)

    threads = [threading.Thread(target=counting), threading.Thread(target=interrupt_once_counted)]
    for t in threads:
        t.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            running.set()
            hapfreq.estimate(g, **LONG)
    finally:
        done.set()
        stop.set()
        for t in threads:
            t.join()
    assert seen["counted"] >= 100_000
    assert time.perf_counter() - seen["sent"] < LATENCY


def stop_by_progress(exception):
    lines = []

    def progress(line):
        lines.append(line)
        if len(lines) == 3:
            raise exception

    return progress


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("how,raised", [
    ("sigint", KeyboardInterrupt),
    ("progress-interrupt", KeyboardInterrupt),
    ("progress-error", LookupError),
])
def test_an_interrupt_stops_a_long_estimate_and_keeps_nothing(how, raised, threads):
    g = long_genotypes()
    small = hapfreq.read(EXAMPLES / "snp.geno")
    before = hapfreq.estimate(small)
    stopped = {}
    progress = None
    if how == "sigint":
        # The signal 0.3 s into the estimate. No progress callback: Python
        # code run inside the estimate would take the signal there itself.
        timer = threading.Timer(0.3, lambda: (stopped.update(at=time.perf_counter()),
                                              os.kill(os.getpid(), signal.SIGINT)))
        timer.start()
    else:
        progress = stop_by_progress(KeyboardInterrupt() if how == "progress-interrupt" else LookupError("stop"))
        stopped["at"] = time.perf_counter()
    with pytest.raises(raised):
        hapfreq.estimate(g, threads=threads, progress=progress, **LONG)
    assert time.perf_counter() - stopped["at"] < LATENCY
    # Nothing of the stopped call lingers: the same genotypes and another
    # sample estimate as before.
    after = hapfreq.estimate(small)
    assert after.frequencies.tobytes() == before.frequencies.tobytes()
    short = dict(best=True, starts=2, max_iter=5)
    assert hapfreq.estimate(g, **short).frequencies.tobytes() == hapfreq.estimate(g, **short).frequencies.tobytes()


def test_a_bootstrap_stops_on_an_exception_from_its_progress():
    r = hapfreq.estimate(hapfreq.read(EXAMPLES / "snp.geno"))
    with pytest.raises(KeyboardInterrupt):
        r.bootstrap(50, progress=stop_by_progress(KeyboardInterrupt()))


def test_progress_and_warnings_come_on_the_calling_thread():
    # snp.geno with a copy of every individual missing its first allele:
    # more than half are left out, which the library warns of.
    path = EXAMPLES / "snp.geno"
    from conftest import geno_matrix
    _, m = geno_matrix(path)
    copies = m.copy()
    copies[:, 0, 0] = 0
    g = hapfreq.Genotypes(np.concatenate([m, copies]))
    caller = threading.get_ident()
    threads_seen = set()
    lines = []

    def progress(line):
        threads_seen.add(threading.get_ident())
        lines.append(line)

    with pytest.warns(UserWarning, match="are left out"):
        r = hapfreq.estimate(g, threads=4, progress=progress)
    assert threads_seen == {caller}
    assert len(lines) > r.summary["segments"]
    assert any("are left out" in w for w in r.warnings)


def test_a_busy_python_thread_does_not_slow_an_estimate_down():
    # The cancellation check is polled at every EM update: taking the GIL
    # each time would wait on the busy thread's switch interval every time.
    g = hapfreq.read(EXAMPLES / "many_alleles.geno")

    def timed():
        t0 = time.perf_counter()
        hapfreq.estimate(g, best=True, starts=20)
        return time.perf_counter() - t0

    alone = min(timed() for _ in range(2))
    stop = threading.Event()

    def busy():
        x = 0
        while not stop.is_set():
            x += 1

    worker = threading.Thread(target=busy)
    worker.start()
    try:
        beside = timed()
    finally:
        stop.set()
        worker.join()
    assert beside < 3 * alone + 0.2, (alone, beside)
