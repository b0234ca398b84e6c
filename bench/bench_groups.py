"""Timings of kalvent.fit_groups (recorded in bench/README.md; never part of the tests).

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_groups.py [--groups 10000 100000]
        [--dask-groups 100000] [--partitions 8 32] [--skip-dask]

1. Python against the C++ form: kalvent.fit_groups on a DataFrame whose rows of all
   groups are mixed (finding the columns, sorting the rows by group, building the result
   frame included) against the extension's C++ call alone on the same groups already laid
   out by group; groups of 20 points, line and exponential, unit weights, 1 thread.
2. Dask: kalvent.dask.fit_groups on a LocalCluster of 2 worker processes with 1 thread
   each against the local form with 2 threads, line groups of 20 points; with the shuffle
   on the key (rows of all groups mixed) and without it (partitioned=True: each group in
   one partition, as for data kept in one file per sensor); several partition counts, to
   separate the cost per partition from the cost per group.

Times are wall-clock seconds, the best of --repeat runs; the CPU time of this process is
printed beside the serial runs. Each Dask run fits data of its own (seed 1, 2, ...), so no
run can be served from results the cluster still holds from an earlier one.
"""

import argparse
import time

import numpy as np
import pandas as pd

import kalvent
from kalvent import _groups

POINTS = 20
MODELS = {
    "line": ("a*t + b", {"a": 1.0, "b": 1.0}, lambda t: 2.5 * t - 0.75, 0.05, 0.05),
    "exp": ("a*exp(b*t)", {"a": 1.0, "b": 0.3}, lambda t: 2.0 * np.exp(0.5 * t), 0.01, 0.02),
}


def frame(model, groups, seed=1, mixed=True):
    """groups * 20 rows: key, t, v; the rows of all groups mixed (or in group order)."""
    _, _, curve, sx, sy = MODELS[model]
    rng = np.random.default_rng(seed)
    t0 = np.tile(4.0 * np.arange(POINTS) / POINTS, groups)
    df = pd.DataFrame({"sensor": np.repeat(np.arange(groups), POINTS),
                       "t": t0 + sx * rng.standard_normal(t0.size),
                       "v": curve(t0) + sy * rng.standard_normal(t0.size)})
    if mixed:
        df = df.iloc[rng.permutation(len(df))].reset_index(drop=True)
    return df


def best(repeat, run):
    """The best wall time of `repeat` runs, with its CPU time."""
    times = []
    for _ in range(repeat):
        w, c = time.perf_counter(), time.process_time()
        run()
        times.append((time.perf_counter() - w, time.process_time() - c))
    return min(times)


def python_against_cpp(groups_list, repeat):
    print("## Python fit_groups against the C++ form (1 thread)\n")
    print("| model | groups | C++ form s (cpu) | Python s (cpu) | Python / C++ | fits/s (C++) |")
    print("|---|---|---|---|---|---|")
    for model in MODELS:
        formula, start, *_ = MODELS[model]
        for groups in groups_list:
            df = frame(model, groups)
            ordered = df.sort_values("sensor", kind="stable")
            x = ordered.t.to_numpy()[None, :].copy()
            y = ordered.v.to_numpy()[None, :].copy()
            offsets = np.arange(groups + 1, dtype=np.int64) * POINTS
            beta0 = np.array(list(start.values()))

            def cpp():
                _groups.fit_groups([formula], ["t"], list(start), x, y, offsets, beta0, None,
                                   None, None, None, "odr", [], None, None, None, 1)

            def python():
                kalvent.fit_groups(df, by="sensor", x="t", y="v", model=formula, start=start,
                                   threads=1)

            c_wall, c_cpu = best(repeat, cpp)
            p_wall, p_cpu = best(repeat, python)
            print(f"| {model} | {groups} | {c_wall:.3f} ({c_cpu:.3f}) | {p_wall:.3f} "
                  f"({p_cpu:.3f}) | {p_wall / c_wall:.3f} | {groups / c_wall:,.0f} |", flush=True)
    print()


def dask_against_local(groups, partitions_list, repeat):
    import distributed

    formula, start, *_ = MODELS["line"]
    args = dict(by="sensor", x="t", y="v", model=formula, start=start)
    mixed = frame("line", groups)
    ordered = frame("line", groups, mixed=False)
    print(f"## Dask LocalCluster (2 processes x 1 thread) against local threads=2, "
          f"{groups} line groups\n")
    local_mixed, _ = best(repeat, lambda: kalvent.fit_groups(mixed, **args, threads=2))
    local_ordered, _ = best(repeat, lambda: kalvent.fit_groups(ordered, **args, threads=2))
    print(f"local, rows mixed: {local_mixed:.3f} s; rows in group order: {local_ordered:.3f} s\n")
    print("| form | partitions | Dask s | local s | overhead |")
    print("|---|---|---|---|---|")
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        for partitions in partitions_list:
            for name, mixed_rows, extra, local in (("partitioned", False, {"partitioned": True},
                                                    local_ordered),
                                                   ("shuffle", True, {}, local_mixed)):
                wall = min(dask_run(client, groups, partitions, mixed_rows, seed, args, extra)
                           for seed in range(1, repeat + 1))
                print(f"| {name} | {partitions} | {wall:.3f} | {local:.3f} | "
                      f"{100 * (wall / local - 1):+.1f} % |", flush=True)
    print()


def dask_run(client, groups, partitions, mixed_rows, seed, args, extra):
    """The wall time of one Dask fit of `groups` line groups made with `seed`.

    Every run has data of its own, so its tasks have keys of their own: the cluster cannot
    hand back a result it still holds from an earlier run of the same graph (which timed the
    unshuffled form at a fraction of a second). The data are on the workers before the clock
    starts, as data read there are; the result is brought back and checked to be complete.
    """
    import dask.dataframe as dd
    import distributed
    import kalvent.dask

    data = client.persist(dd.from_pandas(frame("line", groups, seed=seed, mixed=mixed_rows),
                                         npartitions=partitions, sort=False))
    distributed.wait(data)
    lazy = kalvent.dask.fit_groups(data, **args, **extra)
    start = time.perf_counter()
    result = client.compute(lazy).result()
    wall = time.perf_counter() - start
    if len(result) != groups or not result.ok.all():
        raise RuntimeError(f"the Dask run gave {len(result)} rows, "
                           f"{int(result.ok.sum())} fitted, for {groups} groups")
    client.cancel(data)
    return wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--groups", type=int, nargs="+", default=[10000, 100000])
    parser.add_argument("--dask-groups", type=int, default=100000)
    parser.add_argument("--partitions", type=int, nargs="+", default=[8, 32])
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--skip-dask", action="store_true")
    parser.add_argument("--skip-python", action="store_true")
    a = parser.parse_args()
    if not a.skip_python:
        python_against_cpp(a.groups, a.repeat)
    if not a.skip_dask:
        dask_against_local(a.dask_groups, a.partitions, a.repeat)


if __name__ == "__main__":
    main()
