"""kalvent.dask.fit_groups: lazy, the local frame bit for bit on the threaded scheduler and
on a LocalCluster of two worker processes (on the rows in the Dask frame's order), and
complete when a worker dies mid-run (the nanny restarts it; the result is the local one
bit for bit)."""

import contextlib
import os
import signal
import time

import numpy as np
import pytest

pd = pytest.importorskip("pandas", reason="pandas (python3-pandas) is not installed")
dd = pytest.importorskip("dask.dataframe", reason="Dask (python3-dask) is not installed")

import kalvent  # noqa: E402
import kalvent.dask  # noqa: E402

ARGS = dict(by="sensor", x="t", y="v", model="a*exp(b*t)", start={"a": 1.0, "b": 0.3},
            sx="dt", sy="dv")
CLUSTER_START_SECONDS = 60
RUN_SECONDS = 240


@contextlib.contextmanager
def time_limit(seconds):
    """Fails the test with TimeoutError when its body runs longer than `seconds`."""
    def expired(signum, frame):
        raise TimeoutError(f"the test ran longer than {seconds} s")
    previous = signal.signal(signal.SIGALRM, expired)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def sensors(groups, points=20, seed=3):
    """Noisy exponentials, rows of all groups mixed; one group with a NaN."""
    rng = np.random.default_rng(seed)
    g = np.repeat(np.arange(groups), points)
    t = np.tile(np.linspace(0.0, 4.0, points), groups)
    a, b = 1.0 + rng.random(groups), 0.2 + 0.3 * rng.random(groups)
    dt = 0.01 + 0.02 * rng.random(g.size)
    dv = 0.01 + 0.02 * rng.random(g.size)
    v = a[g] * np.exp(b[g] * t) + dv * rng.standard_normal(g.size)
    df = pd.DataFrame({"sensor": g, "t": t + dt * rng.standard_normal(g.size), "v": v,
                       "dt": dt, "dv": dv})
    df.loc[df.index[5], "v"] = np.nan
    return df.sample(frac=1.0, random_state=seed).reset_index(drop=True)


def test_lazy_with_the_local_meta_and_errors_at_once():
    df = sensors(50)
    lazy = kalvent.dask.fit_groups(dd.from_pandas(df, npartitions=4), **ARGS)
    assert isinstance(lazy, dd.DataFrame)
    local = kalvent.fit_groups(df, **ARGS)
    pd.testing.assert_frame_equal(lazy._meta, local.iloc[:0])
    with pytest.raises(ValueError, match="x: no column 'time'"):
        kalvent.dask.fit_groups(dd.from_pandas(df, npartitions=4), **{**ARGS, "x": "time"})
    with pytest.raises(ValueError, match="position"):
        kalvent.dask.fit_groups(dd.from_pandas(df, npartitions=4), **{**ARGS, "model": "a*exp(b*)"})


def test_threaded_scheduler_equals_local():
    df = sensors(400)
    local = kalvent.fit_groups(df, **ARGS)
    with time_limit(RUN_SECONDS):
        shuffled = kalvent.dask.fit_groups(dd.from_pandas(df, npartitions=7), **ARGS)
        pd.testing.assert_frame_equal(shuffled.compute(scheduler="threads").sort_index(), local,
                                      check_exact=True)
        # Already partitioned: by an index with known divisions, or as the caller says.
        indexed = dd.from_pandas(df, npartitions=5).set_index("sensor").persist()
        pd.testing.assert_frame_equal(
            kalvent.dask.fit_groups(indexed, **ARGS).compute().sort_index(),
            kalvent.fit_groups(indexed.compute(), **ARGS), check_exact=True)
        whole = dd.from_pandas(df.sort_values("sensor", kind="stable"), npartitions=1)
        pd.testing.assert_frame_equal(
            kalvent.dask.fit_groups(whole, **ARGS, partitioned=True).compute(), local,
            check_exact=True)


def test_rows_in_the_dask_frames_order_give_the_local_numbers():
    # A frame whose index is not in row order: dd.from_pandas sorts its rows by the index,
    # and the fits take each group's rows in the Dask frame's order, which is
    # ddf.compute()'s. The local call on those rows agrees bit for bit; on the rows in the
    # pandas frame's order each group's points come in another order, and its estimates
    # may differ in the last bits.
    shuffled = sensors(300, seed=5).sample(frac=1.0, random_state=11)
    assert not shuffled.index.is_monotonic_increasing
    with time_limit(RUN_SECONDS):
        for npartitions in (1, 6):
            ddf = dd.from_pandas(shuffled, npartitions=npartitions)
            local = kalvent.fit_groups(ddf.compute(), **ARGS)
            got = kalvent.dask.fit_groups(ddf, **ARGS).compute(scheduler="threads")
            pd.testing.assert_frame_equal(got.sort_index(), local, check_exact=True)
    # The same rows in another order differ by rounding only (the fits settle their
    # parameters): far below the groups' standard deviations.
    other = kalvent.fit_groups(shuffled, **ARGS)
    pd.testing.assert_series_equal(other.ok, local.ok)
    fitted = local.ok
    for p in ARGS["start"]:
        difference = (other[p] - local[p])[fitted].abs()
        assert (difference <= 1e-6 * local[f"sd_{p}"][fitted]).all()


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed",
                                      reason="distributed (python3-distributed) is not installed")
    try:
        with time_limit(CLUSTER_START_SECONDS):
            cluster = distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1,
                                               dashboard_address=None)
            client = distributed.Client(cluster)
    except Exception as exc:  # no processes or sockets on this machine
        pytest.skip(f"distributed cannot start a LocalCluster here: {exc!r}")
    yield client
    client.close()
    cluster.close()


def test_local_cluster_equals_local(client):
    df = sensors(2000)
    local = kalvent.fit_groups(df, **ARGS)
    with time_limit(RUN_SECONDS):
        lazy = kalvent.dask.fit_groups(dd.from_pandas(df, npartitions=8), **ARGS)
        got = client.compute(lazy).result(timeout=RUN_SECONDS)
    pd.testing.assert_frame_equal(got.sort_index(), local, check_exact=True)
    assert (~local.ok).sum() == 1


def finished_fits(dask_scheduler):
    """The partition fits the scheduler holds results of."""
    return sum(1 for key, task in dask_scheduler.tasks.items()
               if "fit_partition" in str(key) and task.state == "memory")


def test_killed_worker_loses_nothing(client):
    # Many partitions of groups of 200 points, a few hundred milliseconds each.
    df = sensors(2000, points=200, seed=8)
    local = kalvent.fit_groups(df, **ARGS)
    lazy = kalvent.dask.fit_groups(dd.from_pandas(df, npartitions=40), **ARGS)
    with time_limit(RUN_SECONDS):
        pids = client.run(os.getpid)
        future = client.compute(lazy)
        while client.run_on_scheduler(finished_fits) < 1:
            assert not future.done(), future
            time.sleep(0.05)
        assert not future.done(), "the run ended before a worker could be killed"
        victim = sorted(pids.items())[0][1]
        os.kill(victim, signal.SIGKILL)
        got = future.result(timeout=RUN_SECONDS)
    assert victim not in client.run(os.getpid).values()
    pd.testing.assert_frame_equal(got.sort_index(), local, check_exact=True)


def test_the_readme_example_on_the_bundled_file():
    # The README's example: the bundled sensors read in two partitions; sorted by the index,
    # the lazy result is the local call's frame.
    path = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "sensors.csv")
    ddf = dd.read_csv(path, blocksize=400)
    assert ddf.npartitions == 2
    res = kalvent.dask.fit_groups(ddf, **ARGS).compute(scheduler="sync").sort_index()
    pd.testing.assert_frame_equal(res, kalvent.fit_groups(ddf.compute(), **ARGS))
    assert list(res.index) == ["A", "B", "C", "D"]
