#!/usr/bin/python3
"""The exp fit of the fit benchmarks through Python against the same fit in C++.

Times kalvent.fit with a numpy-vectorized model y = b1*exp(b2*x) (analytic jac_beta and
jac_x, and central differences) at N = 10^3 ... 10^6 on the data of bench/fit_problems.hpp
(the same generator, reproduced here), runs the C++ program bench_python (the same fits
through kalvent::fit with a compiled DynamicModel) in the same run, and prints both with
the ratio Python / C++. CPU times of the one thread; the fastest of three repetitions up to
10^5, one at 10^6.

    make bench                 # builds build-bench/, with the Python module
    /usr/bin/python3 bench/bench_python.py [--build build-bench]
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

SIZES = (10**3, 10**4, 10**5, 10**6)
GOLDEN = np.uint64(0x9E3779B97F4A7C15)
MIX1 = np.uint64(0xBF58476D1CE4E5B9)
MIX2 = np.uint64(0x94D049BB133111EB)


def exp_problem(n):
    """bench::make_problem(Model::exp, n): splitmix64 uniforms, Box-Muller normals (two
    uniforms each, x's noise before y's), x over [0, 4), true (2, 0.5), start (1, 0.3)."""
    with np.errstate(over="ignore"):
        state = np.uint64(12345 + n) + np.arange(1, 4 * n + 1, dtype=np.uint64) * GOLDEN
        z = (state ^ (state >> np.uint64(30))) * MIX1
        z = (z ^ (z >> np.uint64(27))) * MIX2
    z ^= z >> np.uint64(31)
    u = ((z >> np.uint64(11)).astype(np.float64) + 0.5) * 2.0**-53
    u = u.reshape(n, 4)
    normal_x = np.sqrt(-2.0 * np.log(u[:, 0])) * np.cos(6.283185307179586 * u[:, 1])
    normal_y = np.sqrt(-2.0 * np.log(u[:, 2])) * np.cos(6.283185307179586 * u[:, 3])
    t = 4.0 * np.arange(n) / n
    return t + 0.01 * normal_x, 2.0 * np.exp(0.5 * t) + 0.02 * normal_y, [1.0, 0.3]


def model(beta, x):
    return beta[0] * np.exp(beta[1] * x)


def jac_beta(beta, x):
    e = np.exp(beta[1] * x)
    return np.stack([e, beta[0] * x * e])


def jac_x(beta, x):
    return beta[0] * beta[1] * np.exp(beta[1] * x)


def time_python(kalvent, n, analytic):
    x, y, start = exp_problem(n)
    extra = ({"jac_beta": jac_beta, "jac_x": jac_x, "derivatives": "supplied"} if analytic
             else {"derivatives": "central"})
    best, result = float("inf"), None
    for _ in range(3 if n <= 10**5 else 1):
        begin = time.process_time()
        result = kalvent.fit(model, x, y, beta0=start, **extra)
        best = min(best, time.process_time() - begin)
    return best * 1e3, result


def time_cpp(program):
    out = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=false"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        kind, n = b["run_name"].split("/")[1], int(b["run_name"].split("/")[2])
        t = b["cpu_time"]  # milliseconds (the program's unit)
        if (kind, n) not in times or t < times[kind, n][0]:
            times[kind, n] = (t, b)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench", help="the build directory")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import kalvent

    cpp = time_cpp(os.path.join(args.build, "bin", "bench_python"))
    print("| derivatives | N | C++ (ms) | Python (ms) | Python / C++ | iterations / calls "
          "C++ | iterations / calls Python | WSS C++ | WSS Python |")
    print("|---|---|---|---|---|---|---|---|---|")
    for kind, analytic in (("analytic", True), ("central", False)):
        for n in SIZES:
            ms, r = time_python(kalvent, n, analytic)
            cms, c = cpp[kind, n]
            print(f"| {kind} | {n:.0e} | {cms:.3g} | {ms:.3g} | {ms / cms:.2f} | "
                  f"{c['iters']:.0f} / {c['calls']:.0f} | {r.iterations} / "
                  f"{r.model_evaluations} | {c['wss']:.10g} | {r.sum_of_squares:.10g} |",
                  flush=True)


if __name__ == "__main__":
    main()
