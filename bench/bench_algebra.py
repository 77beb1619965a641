"""The algebra kernel's CPU backend on one thread against NumPy on the same pixels.

Three float32 bands of 64 Mi pixels; two expressions: '(B1 - B2) / (B1 + B2)' and a 12-operation
expression with where and clamp. NumPy runs each expression as a user writes it (whole arrays) and
hand-chunked (cache-sized slices with preallocated temporaries). The native side is the Google
Benchmark binary bench_algebra; its results are checked against NumPy before anything is timed.
Run from the repository root after `make build` (or name another build folder with --build):
    .venv/bin/python bench/bench_algebra.py
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

PIXELS = 64 << 20
CHUNK = 32 << 10
EPSILON = np.float32(1e-6)  # the kernel divides by (divisor + 1e-6)


def ratio_plain(b1, b2, b3):
    return (b1 - b2) / (b1 + b2)


def ratio_chunked(b1, b2, b3, out):
    difference = np.empty(CHUNK, np.float32)
    total = np.empty(CHUNK, np.float32)
    for start in range(0, len(b1), CHUNK):
        stop = min(start + CHUNK, len(b1))
        d, t = difference[: stop - start], total[: stop - start]
        np.subtract(b1[start:stop], b2[start:stop], out=d)
        np.add(b1[start:stop], b2[start:stop], out=t)
        np.divide(d, t, out=out[start:stop])
    return out


def where_clamp_plain(b1, b2, b3):
    return np.where((b1 - b2) / (b1 + b2) > 0.2, np.clip(b3 * 2 - b1, 0, 1),
                    np.clip(b2 / b3, -1, 1) + 0.5 * b1)


def where_clamp_chunked(b1, b2, b3, out):
    first = np.empty(CHUNK, np.float32)
    second = np.empty(CHUNK, np.float32)
    third = np.empty(CHUNK, np.float32)
    condition = np.empty(CHUNK, np.bool_)
    for start in range(0, len(b1), CHUNK):
        stop = min(start + CHUNK, len(b1))
        x1, x2, x3 = b1[start:stop], b2[start:stop], b3[start:stop]
        a, b, c, k = (first[: stop - start], second[: stop - start], third[: stop - start],
                      condition[: stop - start])
        np.subtract(x1, x2, out=a)
        np.add(x1, x2, out=b)
        np.divide(a, b, out=a)
        np.greater(a, np.float32(0.2), out=k)
        np.multiply(x3, np.float32(2), out=a)
        np.subtract(a, x1, out=a)
        np.clip(a, 0, 1, out=a)
        np.divide(x2, x3, out=b)
        np.clip(b, -1, 1, out=b)
        np.multiply(x1, np.float32(0.5), out=c)
        np.add(b, c, out=b)
        np.copyto(b, a, where=k)
        out[start:stop] = b
    return out


# The same expressions with the kernel's divisor shift: these must equal the kernel bit for bit.
def ratio_reference(b1, b2, b3):
    return (b1 - b2) / (b1 + b2 + EPSILON)


def where_clamp_reference(b1, b2, b3):
    return np.where((b1 - b2) / (b1 + b2 + EPSILON) > np.float32(0.2),
                    np.clip(b3 * np.float32(2) - b1, 0, 1),
                    np.clip(b2 / (b3 + EPSILON), -1, 1) + np.float32(0.5) * b1)


EXPRESSIONS = {
    "ratio": ("(B1 - B2) / (B1 + B2)", ratio_plain, ratio_chunked, ratio_reference),
    "where_clamp": ("where((B1 - B2) / (B1 + B2) > 0.2, clamp(B3 * 2 - B1, 0, 1), "
                    "clamp(B2 / B3, -1, 1) + 0.5 * B1)",
                    where_clamp_plain, where_clamp_chunked, where_clamp_reference),
}


def best_seconds(function, repeats):
    best = float("inf")
    for _ in range(repeats):
        started = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - started)
    return best


def run_native(binary, folder, repeats):
    env = dict(os.environ, GRIDMILL_ALGEBRA_BENCH_DATA=folder, OMP_NUM_THREADS="1")
    result = subprocess.run(
        [binary, "--benchmark_format=json", f"--benchmark_repetitions={repeats}",
         "--benchmark_report_aggregates_only=true"],
        env=env, capture_output=True, text=True, check=True)
    rates = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            rates[entry["run_name"].split("/")[0]] = entry["items_per_second"]
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/main", help="build folder with bench_algebra")
    parser.add_argument("--pixels", type=int, default=PIXELS)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    binary = Path(args.build) / "bench_algebra"
    if not binary.exists():
        sys.exit(f"{binary} not found: build with -DGRIDMILL_BENCH=ON")

    rng = np.random.default_rng(42)
    b1, b2, b3 = (rng.random(args.pixels, dtype=np.float32) for _ in range(3))
    with tempfile.TemporaryDirectory(prefix="gridmill-bench-") as folder:
        for name, band in (("b1", b1), ("b2", b2), ("b3", b3)):
            band.tofile(Path(folder) / f"{name}.f32")
        native = run_native(str(binary), folder, args.repeats)
        for name, (_, _, _, reference) in EXPRESSIONS.items():
            kernel = np.fromfile(Path(folder) / f"{name}.f32", dtype=np.float32)
            with np.errstate(all="ignore"):
                if not np.array_equal(kernel, reference(b1, b2, b3), equal_nan=True):
                    sys.exit(f"{name}: the kernel's result differs from NumPy's")

    print(f"{args.pixels / 2**20:.0f} Mi float32 pixels per band, one thread; Mpx/s (gridmill: "
          f"median of {args.repeats} runs, NumPy: best of {args.repeats}); ratio = gridmill / NumPy")
    print(f"memory copy of one band: {native['copy'] * 4 / 1e9:.1f} GB/s")
    print(f"{'expression':<12} {'gridmill':>9} {'numpy':>9} {'chunked':>9} "
          f"{'vs numpy':>9} {'vs chunked':>11}")
    out = np.empty(args.pixels, np.float32)
    with np.errstate(all="ignore"):
        for name, (text, plain, chunked, _) in EXPRESSIONS.items():
            gridmill_rate = native[name] / 1e6
            plain_rate = args.pixels / best_seconds(lambda: plain(b1, b2, b3), args.repeats) / 1e6
            chunked_rate = args.pixels / best_seconds(lambda: chunked(b1, b2, b3, out),
                                                      args.repeats) / 1e6
            print(f"{name:<12} {gridmill_rate:>9.0f} {plain_rate:>9.0f} {chunked_rate:>9.0f} "
                  f"{gridmill_rate / plain_rate:>8.2f}x {gridmill_rate / chunked_rate:>10.2f}x"
                  f"   {text}")


if __name__ == "__main__":
    main()
