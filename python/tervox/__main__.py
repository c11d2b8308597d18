"""python -m tervox URI [--csv FILE] [--batch N] [--pps]: reads every point of a stream and
prints a summary (points, frames, bounding box, time span); --csv also writes the points."""

import argparse
import sys

from . import PointStream, TervoxError
from .summary import StreamSummary

CSV_HEADER = "x,y,z,amplitude,reflectance,deviation,flags,temperature,time_ns\n"


def _batch_size(text):
    value = int(text)
    if not 0 < value <= 100_000_000:
        raise argparse.ArgumentTypeError("the batch size must be between 1 and 100000000")
    return value


def _arguments(argv):
    parser = argparse.ArgumentParser(prog="python -m tervox", description=__doc__.split(":")[1].strip())
    parser.add_argument("uri", metavar="URI", help='a stream file, "file:PATH", "kelm://host:port/current" '
                                                   'or "dovy://address:port"')
    parser.add_argument("--csv", metavar="FILE", help="also write every point as a line of CSV")
    parser.add_argument("--batch", metavar="N", type=_batch_size, default=10000, help="points per read")
    parser.add_argument("--pps", action="store_true", help="time stamps referenced to the PPS pulses")
    return parser.parse_args(argv)


def _write_csv(out, batch):
    columns = zip(batch.xyz, batch.amplitude, batch.reflectance, batch.deviation, batch.flags, batch.temperature,
                  batch.time_ns)
    for (x, y, z), amplitude, reflectance, deviation, flags, temperature, time in columns:
        out.write(f"{x:.6f},{y:.6f},{z:.6f},{amplitude:g},{reflectance:g},{int(deviation)},{int(flags)},"
                  f"{temperature:g},{int(time)}\n")


def main(argv=None):
    args = _arguments(argv)
    try:
        csv = open(args.csv, "w", newline="") if args.csv else None
        if csv:
            csv.write(CSV_HEADER)
    except OSError:
        print(f'tervox: cannot write "{args.csv}"', file=sys.stderr)
        return 1
    summary = StreamSummary()
    status = 0
    try:
        try:
            stream = PointStream(args.uri, args.pps, batch_size=args.batch)
        except TervoxError as error:
            print(f"tervox: open failed: {error}", file=sys.stderr)
            return 1
        with stream:
            try:
                for batch in stream:
                    summary.add(batch)
                    if csv:
                        _write_csv(csv, batch)
            except TervoxError as error:
                print(f"tervox: read failed: {error}", file=sys.stderr)
                status = 1
    finally:
        if csv:
            csv.close()
    print("\n".join(summary.lines(args.uri)))
    if args.csv:
        print(f"points written to {args.csv}")
    return status


if __name__ == "__main__":
    sys.exit(main())
