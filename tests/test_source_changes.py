"""A source replaced or rewritten in place while executions run: each result is one whole version
of the file, or an error, and nothing is published after the error."""

import itertools
import os
import random
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pytest

import gridmill
from rasters import read_bands, sample_values, write_raster
from s3_server import S3Server, s3_environment, s3_server  # noqa: F401

CHANGED = "Source changed during execution: "


def write_version(path, seed, band_count=2):
    bands = sample_values("Int16", (band_count, 400, 300), seed=seed)
    return write_raster(path, bands, dtype="Int16", block=(64, 16), compress="DEFLATE")


@pytest.fixture
def versions(tmp_path):
    """Two versions of the same shape and one with fewer bands, ready to be renamed over `path`."""
    path = tmp_path / "scene.tif"
    files = [write_version(tmp_path / f"v{seed}.tif", seed) for seed in (1, 2)]
    files.append(write_version(tmp_path / "one_band.tif", 3, band_count=1))
    expected = []
    for file in files[:2]:
        b = read_bands(file)
        expected.append(b[0] - b[1])
    return path, files, expected


def replace_in_a_loop(path, files, stop):
    """Renames fresh copies of the versions over `path` until told to stop."""
    index = 0
    while not stop.is_set():
        staging = f"{path}.{index}.staging"
        with open(files[index % len(files)], "rb") as source, open(staging, "wb") as target:
            target.write(source.read())
        os.replace(staging, path)
        index += 1


@pytest.mark.parametrize("method", ["to_memory", "save_local", "iter_begin"])
def test_replaced_source_gives_one_version_or_an_error(versions, tmp_path, method):
    path, files, expected = versions
    os.replace(write_version(tmp_path / "first.tif", 1), path)
    chain = gridmill.open(str(path)).algebra("B1 - B2")
    stop = threading.Event()
    replacer = threading.Thread(target=replace_in_a_loop, args=(path, files, stop))
    replacer.start()
    outcomes = {"whole": 0, "changed": 0}
    try:
        for run in range(40):
            try:
                if method == "to_memory":
                    image = chain.to_memory().data()
                elif method == "save_local":
                    out = tmp_path / f"out{run}.tif"
                    chain.save_local(str(out))
                    image = read_bands(out)[0]
                else:
                    queue = chain.iter_begin()
                    image = np.full_like(expected[0], np.nan)
                    while (chunk := queue.next()) is not None:
                        image[chunk["y_offset"]:chunk["y_offset"] + chunk["height"]] = chunk["data"]
            except RuntimeError as error:
                message = str(error)
                # Inspection itself may catch the file mid-swap or see the one-band version.
                assert message.startswith(CHANGED) or "not in source" in message, message
                outcomes["changed"] += 1
                continue
            assert any(np.array_equal(image, e) for e in expected), "pixels of two versions mixed"
            outcomes["whole"] += 1
    finally:
        stop.set()
        replacer.join()
    assert outcomes["whole"] + outcomes["changed"] == 40


def rewrite_in_place(path, data):
    """Writes `data` over the file's own bytes: same inode, as `cp new.tif path` does."""
    with open(path, "r+b") as target:
        target.write(data)
        target.truncate()


@pytest.mark.parametrize("rewrite", ["same size", "cut short"])
def test_a_source_rewritten_in_place_mid_stream_ends_the_stream_with_the_change(tmp_path, rewrite):
    path = tmp_path / "scene.tif"
    bands = [sample_values("Int16", (2, 1600, 300), seed=seed) for seed in (1, 2)]
    write_raster(tmp_path / "next.tif", bands[1], dtype="Int16", block=(64, 16))
    write_raster(path, bands[0], dtype="Int16", block=(64, 16))
    replacement = (tmp_path / "next.tif").read_bytes()
    if rewrite == "cut short":
        replacement = path.read_bytes()[:path.stat().st_size // 2]
    else:
        assert len(replacement) == path.stat().st_size
    expected = bands[0][0].astype(np.float32) - bands[0][1]

    # One chunk in the queue: the workers wait with the next strips while the file is rewritten.
    queue = gridmill.open(str(path)).algebra("B1 - B2").iter_begin(buf_chunks=1)
    chunks = [queue.next()]
    time.sleep(0.05)  # a later modification time than the inspected one, on any clock
    rewrite_in_place(path, replacement)
    with pytest.raises(gridmill.SourceChangedError, match="^" + CHANGED + str(path) + "$"):
        while (chunk := queue.next()) is not None:
            chunks.append(chunk)
    assert sum(chunk["height"] for chunk in chunks) < expected.shape[0]
    for chunk in chunks:
        rows = slice(chunk["y_offset"], chunk["y_offset"] + chunk["height"])
        np.testing.assert_array_equal(chunk["data"], expected[rows])


# --- A source rewritten in place, again and again, while every output runs -----------------------

# Both versions are uncompressed with the same layout: every block keeps its place and size, so
# the file stays readable whatever mix of the two it holds, and only the check of its identity
# can tell that it was rewritten.
REWRITTEN_SHAPE = (2, 600, 400)
# Where the ranges writer cuts a rewrite, as fractions of the file: inside tiles, across tile rows
# and across the two bands.
RANGE_CUTS = (0.23, 0.41, 0.67, 0.88)
# The pause before each write, in seconds. It is longer than a tick of the coarsest clock a kernel
# stamps files with (10 ms), so every write gives the file a modification time it never had.
PAUSE = (0.012, 0.03)
# Each case runs its output at least RUNS times, and on until the file has been written WRITES
# times: fast outputs run many times and slow ones see several writes.
RUNS = 16
WRITES = 8
DASK_CHUNK_ROWS = 64


def written_whole(version):
    """All of the new bytes written over the old in one write: what `cp version.tif scene.tif`
    does but for truncating the file first, which leaves a moment where an execution may open an
    empty file and refuse it as no GeoTIFF."""
    return [(0, version)]


def written_in_ranges(version):
    """A writer patching the file: ranges of the new version written one after the other."""
    cuts = [0, *(int(len(version) * fraction) for fraction in RANGE_CUTS), len(version)]
    return [(start, version[start:end]) for start, end in zip(cuts, cuts[1:])]


REWRITES = {"whole file": written_whole, "ranges": written_in_ranges}


@pytest.fixture(scope="module")
def rewritten_versions(tmp_path_factory):
    """The bytes of versions A and B, and for each way of rewriting the file the B1 - B2 pixels of
    every state the file passes through, as GDAL reads them: A and B, and between two range
    writes the bytes of both."""
    folder = tmp_path_factory.mktemp("rewritten")
    versions = []
    for seed in (1, 2):
        bands = sample_values("Int16", REWRITTEN_SHAPE, seed=seed)
        path = write_raster(folder / f"v{seed}.tif", bands, dtype="Int16", block=(64, 16))
        versions.append(Path(path).read_bytes())
    assert len(versions[0]) == len(versions[1])
    states = {}
    for name, writes_of in REWRITES.items():
        contents = [versions[0]]
        for target in (versions[1], versions[0]):
            for offset, data in writes_of(target):
                current = contents[-1]
                contents.append(current[:offset] + data + current[offset + len(data):])
        pixels = []
        for index, content in enumerate(dict.fromkeys(contents)):
            state = folder / f"{name.replace(' ', '-')}-state{index}.tif"
            state.write_bytes(content)
            bands = read_bands(state)
            pixels.append(bands[0] - bands[1])
        states[name] = pixels
    return versions, states


class Rewriter(threading.Thread):
    """Writes version B over the file at `path` (holding A), then A over B, and so on, each write
    after a pause, until stopped. Same inode, same size all along.

    The kernel stamps the modification time as a write begins, before it copies the bytes: a
    version taken while those bytes are still landing has the finished write's time, so no look at
    the file's identity can tell the two apart. The rewriter stamps the time again once each write
    is complete, so that every state readers can catch the file in is told apart by its time."""

    def __init__(self, path, versions, writes_of):
        super().__init__()
        self.path, self.versions, self.writes_of = path, versions, writes_of
        self.random = random.Random(0)
        self.stopped = threading.Event()
        self.writes = 0

    def run(self):
        descriptor = os.open(self.path, os.O_WRONLY)
        try:
            for version in itertools.cycle(self.versions[::-1]):
                for offset, data in self.writes_of(version):
                    if self.stopped.wait(self.random.uniform(*PAUSE)):
                        return
                    os.pwrite(descriptor, data, offset)
                    now = time.time_ns()
                    os.utime(descriptor, ns=(now, now))
                    self.writes += 1
        finally:
            os.close(descriptor)

    def stop(self):
        self.stopped.set()
        self.join()


@dataclass
class OutputRun:
    """One run of an output: where it may publish, and the rows it received (NaN until then)."""

    number: int
    folder: Path
    s3: S3Server | None
    s3_prefix: str
    received: np.ndarray

    @property
    def local_path(self):
        return self.folder / f"run{self.number}.tif"

    @property
    def key(self):
        return f"{self.s3_prefix}/run{self.number}.tif"

    def published(self):
        if self.local_path.exists():
            return True
        if self.s3 is None:
            return False
        listing = self.s3.client().list_objects_v2(Bucket=self.s3.bucket, Prefix=self.key)
        return listing["KeyCount"] > 0


def save_local(chain, run):
    chain.save_local(str(run.local_path))
    run.received[:] = read_bands(run.local_path)[0]


def save_s3(chain, run):
    chain.save_s3(f"s3://{run.s3.bucket}/{run.key}")
    run.local_path.write_bytes(run.s3.get(run.key))
    run.received[:] = read_bands(run.local_path)[0]


def to_memory(chain, run):
    run.received[:] = chain.to_memory().data()


def iter_begin(chain, run):
    for chunk in chain.iter_begin(buf_chunks=2):
        run.received[chunk["y_offset"]:chunk["y_offset"] + chunk["height"]] = chunk["data"]


def to_dask(chain, run):
    run.received[:] = chain.to_dask(chunk_rows=DASK_CHUNK_ROWS).compute(scheduler="threads")


def to_xarray(chain, run):
    data = chain.to_xarray(chunk_rows=DASK_CHUNK_ROWS).compute(scheduler="threads")
    run.received[:] = data.values


OUTPUTS = {output.__name__: output
           for output in (save_local, save_s3, to_memory, iter_begin, to_dask, to_xarray)}


def state_of(rows, states):
    """Index of the state whose pixels `rows` (NaN where nothing was received) are; None if the
    received rows hold pixels of no single state."""
    received = ~np.isnan(rows[:, 0])
    for index, pixels in enumerate(states):
        if np.array_equal(rows[received], pixels[received]):
            return index
    return None


@pytest.mark.parametrize("input_mode", ["direct", "gdal"])
@pytest.mark.parametrize("output", OUTPUTS)
@pytest.mark.parametrize("rewrite", REWRITES)
def test_a_source_rewritten_again_and_again_gives_one_version_or_the_change(
        rewritten_versions, tmp_path, monkeypatch, request, rewrite, output, input_mode):
    versions, all_states = rewritten_versions
    states = all_states[rewrite]
    path = tmp_path / "scene.tif"
    path.write_bytes(versions[0])
    outputs = tmp_path / "outputs"
    outputs.mkdir()
    temporary = tmp_path / "tmpdir"  # save_s3 stages its GeoTIFF here
    temporary.mkdir()
    monkeypatch.setenv("TMPDIR", str(temporary))
    monkeypatch.setenv("GRIDMILL_INPUT", input_mode)
    s3 = request.getfixturevalue("s3_environment") if output == "save_s3" else None
    chain = gridmill.open(str(path)).algebra("B1 - B2")

    rewriter = Rewriter(path, versions, REWRITES[rewrite])
    rewriter.start()
    try:
        for number in itertools.count():
            if number >= RUNS and (rewriter.writes >= WRITES or not rewriter.is_alive()):
                break
            run = OutputRun(number, outputs, s3, request.node.name,
                            np.full(states[0].shape, np.nan, np.float32))
            try:
                OUTPUTS[output](chain, run)
            except gridmill.SourceChangedError as error:
                assert str(error) == CHANGED + str(path)
                assert state_of(run.received, states) is not None, \
                    "rows delivered before the change mix two states of the file"
                assert not run.published(), "an output was published after the change"
            else:
                assert not np.isnan(run.received).any()
                assert state_of(run.received, states) is not None, \
                    "pixels of two states of the file mixed"
            assert [p.name for p in outputs.iterdir() if p.name.startswith(".gridmill-")] == []
            assert list(temporary.iterdir()) == []
    finally:
        rewriter.stop()
    assert rewriter.writes >= WRITES, "the file was not rewritten while the outputs ran"
