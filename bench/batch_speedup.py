#!/usr/bin/python3
"""The speed-up of python -m tervox.batch with more workers: 16 simulated recordings converted
on a LocalCluster of 1, 2, 4 and 8 workers. A benchmark that prints figures, not a test.

    /usr/bin/python3 bench/batch_speedup.py [--recordings N] [--frames F] [--format FORMAT]

Run with the interpreter that has Dask (Debian's, with python3-dask and python3-distributed),
after a release build: the tools are taken from build/release unless TERVOX_SIM, TERVOX_CONVERT
and TERVOX_LIBRARY name them. Each figure is the whole command's time, the cluster's start
included, as a user sees it.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_TREE = Path(__file__).resolve().parents[1]
BUILD = SOURCE_TREE / "build" / "release"


def environment():
    env = dict(os.environ)
    env.setdefault("TERVOX_LIBRARY", str(BUILD / "src" / "libtervox-mt.so"))
    env.setdefault("TERVOX_CONVERT", str(BUILD / "tools" / "tervox-convert"))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(SOURCE_TREE / "python"), env.get("PYTHONPATH")]))
    return env


def simulate(folder, count, frames):
    simulator = os.environ.get("TERVOX_SIM", str(BUILD / "tools" / "tervox-sim"))
    paths = [str(Path(folder) / f"scan{n:02}.qvs") for n in range(count)]
    for n, path in enumerate(paths):
        subprocess.run([simulator, "--quiet", "--frames", str(frames), "--seed", str(n + 1), path], check=True)
    return paths


def run(inputs, out_dir, format_name, workers, env):
    started = time.monotonic()
    subprocess.run([sys.executable, "-m", "tervox.batch", *inputs, "--out", out_dir, "--format", format_name,
                    "--workers", str(workers), "--no-progress"], check=True, env=env, stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - started
    with open(os.path.join(out_dir, "summary.json")) as f:
        recordings = json.load(f)["recordings"]
    return seconds, sum(r["bytes"] for r in recordings), sum(r["points"] for r in recordings)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--recordings", type=int, default=16)
    parser.add_argument("--frames", type=int, default=20, help="frames of each simulated recording")
    parser.add_argument("--format", default="las")
    parser.add_argument("--workers", default="1,2,4,8", help="the worker counts, comma-separated")
    args = parser.parse_args()
    env = environment()
    with tempfile.TemporaryDirectory(prefix="tervox-batch-bench-") as folder:
        inputs = simulate(folder, args.recordings, args.frames)
        size = sum(os.path.getsize(p) for p in inputs)
        print(f"{args.recordings} recordings of {args.frames} frames, {size / 1e6:.0f} MB of stream, to {args.format}; "
              f"{os.cpu_count()} cores")
        print(f"{'workers':>7} {'seconds':>8} {'speed-up':>8} {'MB/s in':>8} {'Mpoints/s':>9}")
        single = None
        for workers in (int(w) for w in args.workers.split(",")):
            out_dir = os.path.join(folder, f"out{workers}")
            seconds, _, points = run(inputs, out_dir, args.format, workers, env)
            shutil.rmtree(out_dir)
            single = single or seconds
            print(f"{workers:>7} {seconds:>8.2f} {single / seconds:>8.2f} {size / 1e6 / seconds:>8.0f} "
                  f"{points / 1e6 / seconds:>9.2f}")


if __name__ == "__main__":
    main()
