"""kalvent.dask.fit_groups: kalvent.fit_groups on a Dask DataFrame, group by group on the
workers of any Dask scheduler (the threaded one, a LocalCluster, a real cluster).

    import dask.dataframe as dd, kalvent.dask
    ddf = dd.read_csv("sensors-*.csv")
    res = kalvent.dask.fit_groups(ddf, by="sensor", x="t", y="v", model="a*exp(b*t)",
                                  start={"a": 1.0, "b": 0.3}, sx="dt", sy="dv")   # lazy
    res.compute()            # the frame of kalvent.fit_groups on the whole data, bit for bit

Every group is brought into one partition by a shuffle on the key (skipped when the frame
is indexed by the key with known divisions, or when partitioned=True says that each group
already lies in one partition); each partition is then fitted by the local form on the
worker. The rows of a group keep their order in the Dask frame (a group's fit depends on it
in the last bits), so the result equals the local call on the same rows in that order,
kalvent.fit_groups(ddf.compute(), ...), bit for bit (dd.from_pandas sorts a frame by its
index: one whose index is not in row order comes in another order); its rows come
partition by partition (sort by the index to compare).
"""

import dask.dataframe as dd
import numpy as np
import pandas as pd

from ._options import renamed_keywords
from .groups import _Call, _key_columns

__all__ = ["fit_groups"]

# The position of every row in the original frame, carried through the shuffle as one
# column: the partition's number in the high bits, the row's place in it in the low
# _ROW_BITS (one 8-byte column moved with every row, one sort key per partition).
_POSITION = "__kalvent_position"
_ROW_BITS = 40


def _number_rows(df, partition_info=None):
    """The partition with each row's position in the frame as one more column."""
    number = 0 if partition_info is None else partition_info["number"]
    if len(df) >= 1 << _ROW_BITS:
        raise ValueError(f"a partition of {len(df)} rows is too long to be shuffled")
    position = (np.int64(number) << _ROW_BITS) + np.arange(len(df), dtype=np.int64)
    return df.assign(**{_POSITION: position})


def _fit_partition(df, arguments):
    """The local form on one partition, its rows first put back in their original order."""
    if _POSITION in df.columns:
        df = df.iloc[np.argsort(df[_POSITION].to_numpy(), kind="stable")]
    return _run(df, arguments)


def _run(df, arguments):
    return _Call(df, **arguments).run(df)


def fit_groups(ddf, by, x, y=None, model=None, start=None, *, sx=None, sy=None,
               implicit=None, method=None, fixed_beta=None, max_iterations=None,
               sum_of_squares_tolerance=None, parameter_tolerance=None, threads=1,
               partitioned=False, npartitions=None, derivatives=None, bounds=None, loss=None,
               f_scale=None, **deprecated):
    """kalvent.fit_groups on a Dask DataFrame; lazy: returns a Dask DataFrame with the
    local form's columns and index (compute() it).

    The arguments are those of kalvent.fit_groups, and:
    threads       C++ threads per partition on a worker (default 1: Dask runs the
                  partitions in parallel; None uses every core of the worker's machine)
    partitioned   True: each group already lies in one partition (no shuffle)
    npartitions   the number of partitions after the shuffle (default: as many as before)

    The call is checked at once on the frame's metadata: a missing column, a formula that
    does not parse or a parameter without a start value raise ValueError before anything
    is computed.
    """
    if not isinstance(ddf, dd.DataFrame):
        raise TypeError(f"kalvent.dask.fit_groups takes a Dask DataFrame, not {type(ddf).__name__}")
    o = renamed_keywords("fit_groups", deprecated, {
        "fixed_beta": fixed_beta, "sum_of_squares_tolerance": sum_of_squares_tolerance,
        "parameter_tolerance": parameter_tolerance})
    arguments = dict(by=by, x=x, y=y, model=model, start=start, sx=sx, sy=sy,
                     implicit=implicit, method=method, max_iterations=max_iterations,
                     threads=threads, derivatives=derivatives, bounds=bounds, loss=loss,
                     f_scale=f_scale, **o)
    # The result of an empty frame is the metadata; building it checks the call.
    meta = _run(ddf._meta, arguments)

    keys = _key_columns(by)
    on_index = len(keys) == 1 and keys[0] not in ddf.columns and ddf.index.name == keys[0]
    if partitioned or (on_index and ddf.known_divisions):
        frame = ddf
    else:
        frame = ddf.map_partitions(_number_rows, meta=_number_rows(ddf._meta))
        if on_index:
            frame = frame.reset_index()
        frame = frame.shuffle(on=keys, npartitions=npartitions, ignore_index=True)
    return frame.map_partitions(_fit_partition, arguments, meta=meta, align_dataframes=False,
                                enforce_metadata=False)
