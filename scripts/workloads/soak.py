"""A bounded soak: threads run every output on local and S3 sources, failures, abandoned streams
and Dask computes for a number of minutes, then the process must be back where it started.

Checked as it runs: every result against NumPy's pixels of the same band math, every failure
against the error it must be (and nothing published after it). Checked at the end: resident
memory grew less than MAX_GROWTH after the warm-up (not under AddressSanitizer, whose quarantine
grows it), the process has as many threads, tasks and open descriptors as before the work, and no
temporary file is left in the output folders. Prints a short report; exits 1 when a check fails.
Run it through scripts/soak, which chooses the module's build.
"""

import argparse
import contextlib
import gc
import os
import random
import sys
import tempfile
import threading
import time
import traceback
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import gridmill
import dask_workload

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests"))

from rasters import read_bands, sample_values, write_raster  # noqa: E402
from s3_server import start_signed_server  # noqa: E402

MIB = 1 << 20
MAX_GROWTH = 50 * MIB
WORKERS = 4
# Exact in float32 for 16-bit samples, on any backend: NumPy's pixels are the reference.
EXPRESSION = "B1 - B2 + B3 * 2"
SHAPE = (3, 512, 384)
OUTPUTS = ("save_local", "save_s3", "to_memory", "iter_begin", "to_dask", "to_xarray")


def resident_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS in /proc/self/status")


def process_counts():
    """Python threads, kernel tasks and open descriptors of this process."""
    return {"threads": threading.active_count(), "tasks": len(os.listdir("/proc/self/task")),
            "descriptors": len(os.listdir("/proc/self/fd"))}


class Soak:
    """The sources, the destinations and every kind of work."""

    def __init__(self, folder, s3):
        self.folder, self.s3 = folder, s3
        self.outputs = folder / "outputs"
        self.outputs.mkdir()
        bands = sample_values("UInt16", SHAPE, seed=11)
        local = write_raster(folder / "source.tif", bands, dtype="UInt16", block=(64, 32),
                             compress="DEFLATE", predictor=2)
        b = read_bands(local)
        self.expected = b[0] - b[1] + b[2] * 2
        s3.put("soak/source.tif", Path(local))
        self.sources = {"local": local, "s3": f"s3://{s3.bucket}/soak/source.tif"}
        corrupt = folder / "corrupt.tif"
        corrupt.write_bytes(Path(local).read_bytes())
        with open(corrupt, "r+b") as file:  # garbage over the middle, where the tiles are
            file.seek(corrupt.stat().st_size // 3)
            file.write(b"\xff" * (corrupt.stat().st_size // 3))
        self.corrupt = str(corrupt)
        self.missing_object = f"s3://{s3.bucket}/soak/missing.tif"
        self.threaded = None  # how Dask computes, set by dask_threads()
        (folder / "workload").mkdir()
        workload_source = dask_workload.write_source(folder / "workload")
        self.workload_chains = {name: make(workload_source)
                                for name, make in dask_workload.CHAINS.items()}
        self.workload_expected = {name: chain.to_memory().data()
                                  for name, chain in self.workload_chains.items()}
        self.kinds = self._kinds()

    def _kinds(self):
        """Each kind of work by name, with how often it is picked."""
        kinds = {}
        for source in self.sources:
            for output in OUTPUTS:
                kinds[f"{output} of {source}"] = (self._output(output, source), 4)
            kinds[f"abandoned stream of {source}"] = (self._abandoned_stream(source), 3)
        kinds["corrupt file"] = (self._corrupt_file, 2)
        kinds["missing object"] = (self._missing_object, 2)
        kinds["dask workload"] = (self._dask_workload, 1)
        kinds["chain computed in a child"] = (self._child_compute, 1)
        return kinds

    def pick(self, rng):
        names = list(self.kinds)
        return rng.choices(names, weights=[self.kinds[name][1] for name in names])[0]

    def run(self, name, number):
        """Runs one `name`; returns "ok" or "expected failure". Raises on a wrong outcome."""
        return self.kinds[name][0](f"{threading.get_ident()}-{number}")

    # --- outputs that must succeed --------------------------------------------------------------

    def _output(self, output, source):
        def work(tag):
            chain = gridmill.open(self.sources[source]).algebra(EXPRESSION)
            pixels = getattr(self, f"_{output}")(chain, tag)
            assert np.array_equal(pixels, self.expected), f"{output} of {source}: wrong pixels"
            return "ok"
        return work

    def _save_local(self, chain, tag):
        path = self.outputs / f"{tag}.tif"
        chain.save_local(str(path))
        pixels = read_bands(path)[0]
        path.unlink()
        return pixels

    def _save_s3(self, chain, tag):
        key = f"soak/outputs/{tag}.tif"
        chain.save_s3(f"s3://{self.s3.bucket}/{key}")
        path = self.outputs / f"{tag}.downloaded.tif"
        path.write_bytes(self.s3.get(key))
        self.s3.client().delete_object(Bucket=self.s3.bucket, Key=key)
        pixels = read_bands(path)[0]
        path.unlink()
        return pixels

    def _to_memory(self, chain, tag):
        return chain.to_memory().data()

    def _iter_begin(self, chain, tag):
        pixels = np.full_like(self.expected, np.nan)
        for chunk in chain.iter_begin(buf_chunks=2):
            pixels[chunk["y_offset"]:chunk["y_offset"] + chunk["height"]] = chunk["data"]
        return pixels

    def _to_dask(self, chain, tag):
        rows = random.choice((1, 17, 64, 512))
        return chain.to_dask(chunk_rows=rows).compute(**self.threaded)

    def _to_xarray(self, chain, tag):
        return chain.to_xarray(chunk_rows=100).compute(**self.threaded).values

    def _abandoned_stream(self, source):
        def work(tag):
            queue = gridmill.open(self.sources[source]).algebra(EXPRESSION).iter_begin(buf_chunks=2)
            taken = 0
            while taken < self.expected.shape[0] // 2:
                chunk = queue.next()
                assert np.array_equal(chunk["data"], self.expected[
                    chunk["y_offset"]:chunk["y_offset"] + chunk["height"]])
                taken += chunk["height"]
            del queue  # dropped half-way: its workers must stop and release everything
            return "ok"
        return work

    # --- failures ---------------------------------------------------------------------------------

    def _corrupt_file(self, tag):
        path = self.outputs / f"{tag}.tif"
        try:
            gridmill.open(self.corrupt).algebra(EXPRESSION).save_local(str(path))
        except gridmill.GridmillError as error:
            message = str(error)
            assert message.startswith(("Corrupt block in ", "Read failed: ")), message
        else:
            raise AssertionError("a corrupt file was read without an error")
        assert not path.exists(), "an output was published after a failed read"
        return "expected failure"

    def _missing_object(self, tag):
        key = f"soak/outputs/{tag}.tif"
        try:
            gridmill.open(self.missing_object).algebra("B1").save_s3(f"s3://{self.s3.bucket}/{key}")
        except gridmill.S3Error as error:
            assert error.status == 404, str(error)
        else:
            raise AssertionError("a missing object was read without an error")
        listing = self.s3.client().list_objects_v2(Bucket=self.s3.bucket, Prefix=key)
        assert listing["KeyCount"] == 0, "an object was uploaded after a failed read"
        return "expected failure"

    # --- Dask -------------------------------------------------------------------------------------

    def _dask_workload(self, tag):
        dask_workload.threaded_computes(self.workload_chains, self.workload_expected,
                                        self.threaded)
        dask_workload.xarray_reductions(self.workload_chains, self.workload_expected,
                                        self.threaded)
        return "ok"

    def _child_compute(self, tag):
        folder = self.folder / f"child-{tag}"
        folder.mkdir()
        chain = self.workload_chains["reprojected"]
        computed = dask_workload.compute_in_child(chain, folder, chunk_rows=29)
        dask_workload.same_pixels(computed, self.workload_expected["reprojected"],
                                  "computed in a child process")
        return "ok"

    def leftover_files(self):
        """Temporary outputs left in the output folder or in TMPDIR."""
        staged = [p.name for p in self.outputs.iterdir()]
        temporary = os.listdir(os.environ["TMPDIR"])
        return staged + temporary

    @contextlib.contextmanager
    def dask_threads(self):
        """Dask computes on a pool of the soak's own while this lasts, shut down after it, so
        that no pool of Dask's outlives the soak."""
        with ThreadPoolExecutor(4, thread_name_prefix="soak-dask") as pool:
            self.threaded = {"scheduler": "threads", "pool": pool}
            yield


def point_at(server, folder):
    """This process's S3 requests go to `server` with its keys, and nothing of the machine's own
    AWS set-up is read; save_s3 stages its GeoTIFF in a folder of the soak's own."""
    for name in [name for name in os.environ if name.startswith("AWS_")]:
        del os.environ[name]
    os.environ["AWS_SHARED_CREDENTIALS_FILE"] = str(folder / "no-credentials")
    os.environ["AWS_CONFIG_FILE"] = str(folder / "no-config")
    os.environ.update(server.environment())
    (folder / "tmpdir").mkdir()
    os.environ["TMPDIR"] = str(folder / "tmpdir")


def settled_counts():
    """process_counts once unreferenced objects (boto3's pooled connections) are collected."""
    gc.collect()
    return process_counts()


class Tally:
    """Outcomes by kind of work, and the tracebacks of wrong ones; shared by the threads."""

    def __init__(self, work):
        self.work = work
        self.counts, self.problems = Counter(), []
        self.lock = threading.Lock()

    def attempt(self, name, number):
        try:
            outcome = self.work.run(name, number)
        except BaseException:
            outcome = "WRONG"
            with self.lock:
                self.problems.append(f"{name}: {traceback.format_exc()}")
        with self.lock:
            self.counts[(name, outcome)] += 1


def soak(minutes, sanitized):
    with tempfile.TemporaryDirectory(prefix="gridmill-soak-") as name:
        folder = Path(name)
        server = start_signed_server()
        try:
            point_at(server, folder)
            work = Soak(folder, server)
            tally = Tally(work)
            # Once each, one at a time, before the baseline: what a process keeps for good
            # (GDAL's pool of worker threads) exists from then on.
            with work.dask_threads():
                for number, kind in enumerate(work.kinds):
                    tally.attempt(kind, -number)
            baseline = settled_counts()
            with work.dask_threads():
                report = run_workers(tally, minutes, sanitized)
            report["leftover files"] = work.leftover_files()
            report["end"] = settled_counts()
            report["baseline"] = baseline
        finally:
            server.stop()
    return report


def run_workers(tally, minutes, sanitized):
    """WORKERS threads pick kinds of work at random until the time is up; the calling thread
    samples resident memory. The first fifth of the time (at most two minutes) is the warm-up."""
    deadline = time.monotonic() + minutes * 60
    warm_up_end = time.monotonic() + min(minutes * 60 / 5, 120)

    def worker(seed):
        rng = random.Random(seed)
        number = 0
        while time.monotonic() < deadline:
            number += 1
            tally.attempt(tally.work.pick(rng), number)

    threads = [threading.Thread(target=worker, args=(seed,), name=f"soak-{seed}")
               for seed in range(WORKERS)]
    for thread in threads:
        thread.start()
    warm_rss, samples = None, []
    while any(thread.is_alive() for thread in threads):
        time.sleep(1)
        if time.monotonic() >= warm_up_end:
            samples.append(resident_bytes())
            warm_rss = warm_rss or samples[0]
    for thread in threads:
        thread.join()
    return {"counts": tally.counts, "problems": tally.problems, "warm rss": warm_rss,
            "end rss": resident_bytes(), "peak rss": max(samples, default=None),
            "sanitized": sanitized}


def print_report(report):
    """Prints the figures; returns the failed checks."""
    failed = []
    print("soak: iterations by kind")
    for name in sorted({name for name, _ in report["counts"]}):
        outcomes = {outcome: count for (kind, outcome), count in report["counts"].items()
                    if kind == name}
        print(f"  {name:34} " + ", ".join(f"{count} {outcome}" for outcome, count in
                                          sorted(outcomes.items())))
    for problem in report["problems"][:5]:
        print("soak: wrong outcome:", problem)
    if report["problems"]:
        failed.append(f"{len(report['problems'])} wrong outcomes")
    warm, end, peak = report["warm rss"], report["end rss"], report["peak rss"]
    if warm is None:
        failed.append("no resident memory sampled after the warm-up")
    else:
        growth = end - warm
        print(f"soak: resident memory {warm / MIB:.1f} MiB after the warm-up, "
              f"{peak / MIB:.1f} MiB at most, {end / MIB:.1f} MiB at the end "
              f"({growth / MIB:+.1f} MiB)")
        if report["sanitized"]:
            print("soak: growth not checked under AddressSanitizer (its quarantine holds memory)")
        elif growth >= MAX_GROWTH:
            failed.append(f"resident memory grew {growth / MIB:.1f} MiB after the warm-up")
    baseline, end_counts = report["baseline"], report["end"]
    print("soak: threads, tasks, descriptors before", baseline, "after", end_counts)
    if end_counts != baseline:
        failed.append(f"left over: {end_counts} against {baseline} before")
    print("soak: files left in the output folders:", report["leftover files"] or "none")
    if report["leftover files"]:
        failed.append(f"files left over: {report['leftover files']}")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--sanitized", action="store_true",
                        help="the module is the AddressSanitizer build: memory growth is not "
                             "checked")
    arguments = parser.parse_args()
    started = time.monotonic()
    failed = print_report(soak(arguments.minutes, arguments.sanitized))
    print(f"soak: {(time.monotonic() - started) / 60:.1f} minutes")
    for failure in failed:
        print("soak: FAILED:", failure)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
