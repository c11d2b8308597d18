"""One recording converted by tervox-convert as a task: the function a worker runs.

The tool writes under a temporary name and renames when it has succeeded, so an
output that exists is whole. Beside it, OUTPUT.conversion.json records the
recording's summary and the size and modification time its input file had when
the conversion began: a rerun skips the output only while the input still has
them (a live stream, a pipe or a device has none: its output is skipped as long as
it exists). A stop asked for by the command (its Ctrl-C or SIGTERM) is seen
through a Dask Event and passed to the tool as SIGINT, on which the tool removes
its partial files.
"""

import json
import os
import signal
import stat
import subprocess
import time

from .converter_tool import find_converter, parse_summary
from .recordings import file_path

__all__ = ["INCOMPLETE_STATUS", "RECORD_SUFFIX", "convert_recording", "input_stamp"]

# tervox-convert's exit status for an output written from an input that is damaged or cut short.
INCOMPLETE_STATUS = 3
# The conversion record beside each output: OUTPUT + this.
RECORD_SUFFIX = ".conversion.json"

# How often a running conversion looks whether the batch was stopped.
_POLL_SECONDS = 0.25
# How long a live recording may run past its duration before it is stopped from outside
# (the tool ends at the first batch of points after its duration; a stalled stream has none).
_DURATION_GRACE_SECONDS = 10.0
# How long the tool has to clean up after SIGINT before it is killed.
_CLEANUP_SECONDS = 10.0
# How the tool ends on an interrupt: by the signal itself, or with the shell's 128 + signal.
_INTERRUPTED_RETURNCODES = {-signal.SIGINT, -signal.SIGTERM, 128 + signal.SIGINT, 128 + signal.SIGTERM}


def convert_recording(source, output, format_name, tool=None, tool_options=(), duration=None, stop_event=None,
                      force=False):
    """Converts source to output unless a conversion record says that output is of the input as it
    is (force: always); returns the recording's summary as a dict (never raises for a failed
    recording: its status is "failed" and "message" says why)."""
    started = time.monotonic()
    result = {"input": source, "output": output, "worker": _worker_name()}
    path = file_path(source)
    stamp = input_stamp(path) if path is not None else None
    if not force and os.path.exists(output):
        earlier = _read_record(output)
        if _still_current(earlier, path, stamp, output):
            return _skipped(result, earlier, started)
    stop = _stop_flag(stop_event)
    if stop():
        return _finished(result, "cancelled", started, message="the batch was stopped before it started")
    # From here the output is made anew: a conversion that ends without one leaves no record.
    _remove_record(output)
    try:
        command = [find_converter(tool), "--format", format_name, *tool_options]
    except RuntimeError as error:
        return _finished(result, "failed", started, message=str(error))
    if duration is not None:
        command += ["--duration", f"{duration:f}"]
    command += [source, output]
    with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as tool_process:
        ended_by, out, err = _wait(tool_process, stop, None if duration is None else duration + _DURATION_GRACE_SECONDS)
    returncode = tool_process.returncode
    if ended_by == "stop":
        return _finished(result, "cancelled", started, message="the batch was stopped")
    if ended_by == "deadline":
        return _finished(result, "failed", started,
                         message=f"the stream gave no points to end at its duration of {duration:g} s: stopped")
    if returncode in _INTERRUPTED_RETURNCODES:
        return _finished(result, "cancelled", started, message=f"tervox-convert was interrupted ({_ended(returncode)})")
    if returncode not in (0, INCOMPLETE_STATUS):
        return _finished(result, "failed", started, message=_message(err, returncode))
    if not os.path.exists(output):
        return _finished(result, "failed", started,
                         message=f"tervox-convert ended with {_ended(returncode)} and wrote no {output}")
    result.update(parse_summary(out))
    if stamp is not None:
        result.update(input_size=stamp[0], input_mtime_ns=stamp[1])
    if returncode == INCOMPLETE_STATUS:
        # The tool's messages say where the input is damaged or where it ends.
        result = _finished(result, "incomplete", started,
                           message=_message(err, returncode, "the input is damaged or cut short"))
    else:
        result = _finished(result, "converted", started, warnings=err.strip() or None)
    _write_record(output, result)
    return result


def input_stamp(path):
    """(size, modification time in ns) of a regular file; None for a pipe, a device or a path that
    cannot be read."""
    try:
        facts = os.stat(path)
    except OSError:
        return None
    if not stat.S_ISREG(facts.st_mode):
        return None
    return facts.st_size, facts.st_mtime_ns


def _still_current(earlier, path, stamp, output):
    """Whether an existing output is the conversion of the input as it is now."""
    if stamp is not None:
        # A file: only with a record of it whose stamp and output size still hold.
        return (earlier is not None and (earlier.get("input_size"), earlier.get("input_mtime_ns")) == stamp
                and earlier.get("bytes") == os.path.getsize(output))
    if path is not None and not os.path.exists(path):
        return False  # converted again, for the tool to say why it cannot be read
    # A live stream, a pipe or a device: nothing tells one reading from the next.
    return True


def _skipped(result, earlier, started):
    """A skipped output keeps the figures and the status of the conversion that made it: one of an
    incomplete input stays "incomplete", with "skipped" true."""
    if earlier and earlier.get("bytes") == os.path.getsize(result["output"]):
        kept = dict(earlier)
        kept.update(input=result["input"], output=result["output"], converted_in_seconds=earlier.get("seconds"))
        if earlier.get("status") == "incomplete":
            kept["skipped"] = True
            return _finished(kept, "incomplete", started)
        return _finished(kept, "skipped", started)
    return _finished(result, "skipped", started)


def _record_path(output):
    return output + RECORD_SUFFIX


def _read_record(output):
    try:
        with open(_record_path(output)) as f:
            record = json.load(f)
    except (OSError, ValueError):
        return None
    return record if isinstance(record, dict) and record.get("status") in ("converted", "incomplete") else None


def _write_record(output, result):
    """Written under a temporary name and renamed, so that a record is whole or absent."""
    path = _record_path(output)
    temporary = path + ".partial"
    with open(temporary, "w") as f:
        json.dump(result, f, indent=2)
        f.write("\n")
    os.replace(temporary, path)


def _remove_record(output):
    try:
        os.remove(_record_path(output))
    except FileNotFoundError:
        pass


def _worker_name():
    try:
        from distributed import get_worker
        return str(get_worker().name)
    except (ImportError, ValueError):  # not run by a Dask worker
        return None


def _stop_flag(event_name):
    if event_name is None:
        return lambda: False
    from distributed import Event  # on a worker, which has Dask's distributed package
    event = Event(event_name)
    return event.is_set


def _wait(process, stop, deadline_seconds):
    """Waits for the tool; SIGINT ends it early on a stop or past its deadline.
    Returns (what ended it: "tool", "stop" or "deadline", its stdout, its stderr)."""
    begun = time.monotonic()
    while True:
        try:
            out, err = process.communicate(timeout=_POLL_SECONDS)
            return "tool", out, err
        except subprocess.TimeoutExpired:
            pass
        if stop():
            return ("stop",) + _interrupt(process)
        if deadline_seconds is not None and time.monotonic() - begun > deadline_seconds:
            return ("deadline",) + _interrupt(process)


def _interrupt(process):
    process.send_signal(signal.SIGINT)
    try:
        return process.communicate(timeout=_CLEANUP_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.communicate()


def _ended(returncode):
    if returncode < 0:
        return f"signal {signal.Signals(-returncode).name}"
    return f"status {returncode}"


def _message(err, returncode, otherwise=None):
    lines = [line.removeprefix("tervox-convert: ") for line in err.strip().splitlines()]
    if lines:
        return "; ".join(lines)
    return otherwise or f"tervox-convert ended with {_ended(returncode)}"


def _finished(result, status, started, message=None, warnings=None):
    result["status"] = status
    if message:
        result["message"] = message
    if warnings:
        result["warnings"] = warnings
    if status in ("converted", "skipped", "incomplete"):
        result["bytes"] = os.path.getsize(result["output"])
    result["seconds"] = round(time.monotonic() - started, 3)
    return result
