"""Fits on 4 Python threads at once give what the same fits give one at a time."""

import io
import threading

import numpy as np

import kalvent

THREADS = 4
FITS_PER_THREAD = 6


def exponential(beta, x):
    return beta[0] * np.exp(beta[1] * x)


def problem(k):
    x = np.linspace(0.0, 3.0, 40 + k)
    y = (1.0 + 0.1 * k) * np.exp(0.4 * x) + 0.02 * np.sin(5.0 * x + k)
    return x, y


def run(k, report):
    x, y = problem(k)
    text = io.StringIO()
    r = kalvent.fit(exponential, x, y, beta0=[1.0, 0.3], sx=0.01, sy=0.02,
                    report="short" if report else None, report_file=text)
    return r.beta.copy(), r.delta.copy(), r.iterations, text.getvalue()


def test_four_threads_give_the_serial_results():
    jobs = [(k, k % 2 == 0) for k in range(THREADS * FITS_PER_THREAD)]
    serial = {job: run(*job) for job in jobs}

    parallel, errors = {}, []
    start = threading.Barrier(THREADS)

    def worker(mine):
        try:
            start.wait()
            for job in mine:
                parallel[job] = run(*job)
        except Exception as exc:  # reported below, with the thread's job
            errors.append(exc)

    threads = [threading.Thread(target=worker, args=(jobs[t::THREADS],))
               for t in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    assert not errors
    for job in jobs:
        beta, delta, iterations, text = parallel[job]
        np.testing.assert_array_equal(beta, serial[job][0])
        np.testing.assert_array_equal(delta, serial[job][1])
        assert iterations == serial[job][2]
        assert text == serial[job][3]
        assert ("FINAL SUMMARY" in text) == job[1]


def test_a_fitter_refuses_a_second_fit_while_fitting():
    fitter = kalvent.Fitter()
    x, y = problem(0)
    seen = []

    def reentrant(beta, x):
        if not seen:
            try:
                fitter.fit(exponential, x, y, beta0=[1.0, 0.3])
            except RuntimeError as exc:
                seen.append(str(exc))
        return exponential(beta, x)

    r = fitter.fit(reentrant, x, y, beta0=[1.0, 0.3])
    assert r.ok and "already fitting" in seen[0]
