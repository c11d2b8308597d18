"""python -m tervox.batch IN... --out DIR --format las|ply|pcd|csv [--scheduler ADDRESS] [--workers N]:
converts many recordings at once on Dask, each by the tervox-convert tool as a task of its own.

Without --scheduler the tasks run on a LocalCluster of this machine; with it, on the
workers of that scheduler, which need this package, the library and the tool, and
must see the inputs and DIR at the same paths. Each output is DIR/NAME.FORMAT (NAME:
the input's file name without its extension, or the URI with its punctuation made
dashes); one that exists is complete and is skipped. The summaries go to
DIR/summary.json. Exit status: 0 when every recording was converted or skipped, 1
when any failed, 2 for a bad command line, 130 after Ctrl-C.
"""

import argparse
import os
import sys

from .recordings import FORMATS, recordings_of
from .report import previous_summaries, print_report, with_previous, write_summary

INTERRUPTED_STATUS = 130


def _positive(kind):
    def parse(text):
        value = kind(text)
        if not value > 0:
            raise argparse.ArgumentTypeError(f"needs a number above 0, got {text}")
        return value
    return parse


def _arguments(argv):
    parser = argparse.ArgumentParser(prog="python3 -m tervox.batch", description=__doc__.split("\n\n")[0],
                                     epilog=__doc__.split("\n\n", 1)[1], formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("inputs", metavar="IN", nargs="+",
                        help='a stream file, "file:PATH", "kelm://host:port/current" or "dovy://address:port"')
    parser.add_argument("--out", metavar="DIR", required=True, help="the folder for the outputs and summary.json")
    parser.add_argument("--format", required=True, choices=sorted(FORMATS), help="the output format")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", metavar="N", type=_positive(int), default=os.cpu_count(),
                        help="workers of the LocalCluster (default: one a core)")
    parser.add_argument("--duration", metavar="S", type=_positive(float),
                        help="seconds to record each live stream (default: until Ctrl-C or its end)")
    parser.add_argument("--keep-going", action="store_true",
                        help="read on after a damaged stretch of a recording (tervox-convert's --keep-going)")
    parser.add_argument("--convert", metavar="PATH",
                        help="the tervox-convert tool (default: TERVOX_CONVERT, beside the library, or on PATH; "
                             "each worker looks for its own)")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction,
                        help="Dask's progress bar (default: on a terminal)")
    args = parser.parse_args(argv)
    if args.scheduler and "--workers" in (argv if argv is not None else sys.argv[1:]):
        parser.error("--workers is for the LocalCluster; a scheduler's cluster has the workers started for it")
    try:
        args.recordings = recordings_of(args.inputs, args.out, args.format)
    except ValueError as error:
        parser.error(str(error))
    return args


def _cancelled(recording):
    return {"input": recording.source, "output": recording.output, "status": "cancelled"}


def main(argv=None):
    args = _arguments(argv)
    try:
        from .run import Interrupted, run_batch
    except ImportError as error:
        print(f"tervox.batch: needs Dask: {error} (Debian: apt-get install python3-dask python3-distributed, "
              f"then run with /usr/bin/python3)", file=sys.stderr)
        return 2
    os.makedirs(args.out, exist_ok=True)
    previous = previous_summaries(args.out)
    status = 0
    try:
        results = run_batch(args.recordings, args.format, scheduler=args.scheduler, workers=args.workers,
                            tool=args.convert, tool_options=["--keep-going"] if args.keep_going else [],
                            duration=args.duration, show_progress=args.progress)
    except Interrupted as interrupted:
        results, status = interrupted.results, INTERRUPTED_STATUS
    except KeyboardInterrupt:  # before the tasks were given out, or a second Ctrl-C while they stop
        results, status = [_cancelled(r) for r in args.recordings], INTERRUPTED_STATUS
    results = [with_previous(r, previous) for r in results]
    path = write_summary(args.out, args.format, results)
    print_report(results, sys.stdout)
    print(f"summaries written to {path}")
    if status == 0 and any(r["status"] != "converted" and r["status"] != "skipped" for r in results):
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
