"""Three indices of the 8192 x 8192 3-band UInt16 bench scene as one chain (one read of the source)
against three one-band chains, and one index alone; to memory and to GeoTIFF.

Each measurement runs in its own process (best of GRIDMILL_BENCH_REPEAT runs). Run from the
repository root after `make build`:  PYTHONPATH=build/main .venv/bin/python bench/bench_bands.py
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_band_math  # noqa: E402
from bench_band_math import make_scene, measure  # noqa: E402

INDICES = ["(B1 - B2) / (B1 + B2)", "(B3 - B1) / (B3 + B1)", "B2 * 0.5 - B3 * 0.25"]


def job_one_index_memory(src, out):
    import gridmill
    gridmill.open(src).algebra(INDICES[0]).to_memory()


def job_three_chains_memory(src, out):
    import gridmill
    for expression in INDICES:
        gridmill.open(src).algebra(expression).to_memory()


def job_one_chain_memory(src, out):
    import gridmill
    gridmill.open(src).algebra(INDICES).to_memory()


def job_one_index_save(src, out):
    import gridmill
    gridmill.open(src).algebra(INDICES[0]).save_local(out)


def job_three_chains_save(src, out):
    import gridmill
    for expression in INDICES:
        gridmill.open(src).algebra(expression).save_local(out)


def job_one_chain_save(src, out):
    import gridmill
    gridmill.open(src).algebra(INDICES).save_local(out)


# The measured jobs run through bench_band_math's child runner, which finds them by name.
bench_band_math.JOBS.update(
    {name[4:]: job for name, job in globals().items() if name.startswith("job_")})


def main():
    folder = os.environ.get("GRIDMILL_BENCH_DATA", os.path.join("/tmp", "gridmill-bench"))
    os.makedirs(folder, exist_ok=True)
    src = os.path.join(folder, "scene_8192_uint16.tif")
    if not os.path.exists(src):
        print(f"generating {src} ...", flush=True)
        make_scene(src)
    with tempfile.TemporaryDirectory(dir=folder) as scratch:
        out = os.path.join(scratch, "out.tif")
        for output in ["memory", "save"]:
            one = measure(f"one_index_{output}", src, out, __file__)
            three = measure(f"three_chains_{output}", src, out, __file__)
            together = measure(f"one_chain_{output}", src, out, __file__)
            print(f"{output}: one index {one[0]:.2f} s, three chains {three[0]:.2f} s, "
                  f"three indices in one chain {together[0]:.2f} s "
                  f"({together[0] / one[0]:.2f}x one index, {three[0] / together[0]:.2f}x "
                  f"faster than three chains; peak RSS {together[1]:.0f} MiB)", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        bench_band_math.child(*sys.argv[2:5])
    else:
        main()
