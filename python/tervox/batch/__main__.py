"""python -m tervox.batch IN... --out DIR --format FORMAT [--scheduler ADDRESS] [--workers N]:
converts many recordings at once on Dask, each by the tervox-convert tool as a task of its own.

Without --scheduler the tasks run on a LocalCluster of this machine; with it, on the
workers of that scheduler, which need this package, the library and the tool, and
must see the inputs and DIR at the same paths (relative ones are made absolute from
the working folder of this command). Each output is DIR/NAME.FORMAT (NAME: the
input's file name without its extension, FORMAT one that tervox-convert
--list-formats gives with an extension and a job column, or the URI with its punctuation made
dashes), and beside it DIR/NAME.FORMAT.conversion.json records its summary and the
size and modification time its input file had. A rerun skips an output while its
input file still has the size and time recorded; one whose input changed or was cut
since, or that has no record, is converted again. The output of a live stream, a
pipe or a device is skipped while it exists. --force converts everything again. The
summaries of the run go to DIR/summary.json. A recording that tervox-convert
converted from a damaged or cut-short input (its status 3) is "incomplete": its
output is kept, and its message says where.

Ctrl-C or SIGTERM (also in a job started in the background, where SIGINT starts
ignored) stops every tool, which removes its partial files, writes DIR/summary.json
with the recordings not ended cancelled, and exits with 130 (SIGINT) or 143
(SIGTERM); a second signal while the tools stop is ignored.

Exit status: 0 when every recording was converted or skipped, 1 when any failed or
was cancelled, 3 when the others were converted or skipped and some are incomplete
(0 with --allow-incomplete), 2 for a bad command line, 130 or 143 after a stop.
"""

import argparse
import os
import sys

from .converter_tool import ToolNotFoundError, batch_formats
from .recordings import absolute_path, recordings_of
from .report import print_report, write_summary

INCOMPLETE_EXIT_STATUS = 3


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
    parser.add_argument("--format", required=True,
                        help="the output format: one that tervox-convert --list-formats gives with an extension "
                             "and a job column (such as las, ply, pcd, csv)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler, e.g. tcp://host:8786")
    parser.add_argument("--workers", metavar="N", type=_positive(int), default=os.cpu_count(),
                        help="workers of the LocalCluster (default: one a core)")
    parser.add_argument("--duration", metavar="S", type=_positive(float),
                        help="seconds to record each live stream (default: until Ctrl-C or its end)")
    parser.add_argument("--keep-going", action="store_true",
                        help="read on after a damaged stretch of a recording (tervox-convert's --keep-going)")
    parser.add_argument("--force", action="store_true",
                        help="convert every recording again, also those whose outputs are up to date")
    parser.add_argument("--allow-incomplete", action="store_true",
                        help="exit with 0, not 3, when recordings are incomplete (their inputs damaged or cut short)")
    parser.add_argument("--convert", metavar="PATH",
                        help="the tervox-convert tool (default: TERVOX_CONVERT, beside the library, or on PATH; "
                             "each worker looks for its own)")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction,
                        help="Dask's progress bar (default: on a terminal)")
    args = parser.parse_args(argv)
    if args.scheduler and "--workers" in (argv if argv is not None else sys.argv[1:]):
        parser.error("--workers is for the LocalCluster; a scheduler's cluster has the workers started for it")
    if args.convert:
        args.convert = absolute_path(args.convert)
    try:
        formats = batch_formats(args.convert)
    except ToolNotFoundError as error:
        parser.error(str(error))
    if args.format not in formats:
        parser.error(f"argument --format: invalid choice: '{args.format}' (choose from "
                     + ", ".join(f"'{name}'" for name in sorted(formats)) + ")")
    try:
        args.recordings = recordings_of(args.inputs, args.out, formats[args.format])
    except ValueError as error:
        parser.error(str(error))
    args.out = absolute_path(args.out)
    return args


def _cancelled(recording):
    return {"input": recording.source, "output": recording.output, "status": "cancelled",
            "message": "the batch was stopped before it started"}


def _exit_status(results, allow_incomplete):
    statuses = {r["status"] for r in results}
    if statuses - {"converted", "skipped", "incomplete"}:
        return 1
    if "incomplete" in statuses and not allow_incomplete:
        return INCOMPLETE_EXIT_STATUS
    return 0


def main(argv=None):
    args = _arguments(argv)
    try:
        from .run import Interrupted, run_batch
    except ImportError as error:
        print(f"tervox.batch: needs Dask: {error} (Debian: apt-get install python3-dask python3-distributed, "
              f"then run with /usr/bin/python3)", file=sys.stderr)
        return 2
    from .stop_signals import StopSignals
    os.makedirs(args.out, exist_ok=True)
    signals = StopSignals()
    try:
        results = run_batch(args.recordings, args.format, scheduler=args.scheduler, workers=args.workers,
                            tool=args.convert, tool_options=["--keep-going"] if args.keep_going else [],
                            duration=args.duration, show_progress=args.progress, force=args.force)
    except Interrupted as interrupted:
        results = interrupted.results
    except KeyboardInterrupt:  # before the tasks were given out
        results = [_cancelled(r) for r in args.recordings]
    signals.note_only()  # the summary is written whatever comes now
    path = write_summary(args.out, args.format, results)
    print_report(results, sys.stdout)
    print(f"summaries written to {path}")
    if signals.exit_status is not None:
        return signals.exit_status
    return _exit_status(results, args.allow_incomplete)


if __name__ == "__main__":
    sys.exit(main())
