"""One recording converted by tervox-convert as a task: the function a worker runs.

The tool writes under a temporary name and renames when it has succeeded, so an
output that exists is complete: a rerun skips it. A stop asked for by the command
(its Ctrl-C) is seen through a Dask Event and passed to the tool as SIGINT, on
which the tool removes its partial files.
"""

import os
import signal
import subprocess
import time

from .converter_tool import find_converter, parse_summary

__all__ = ["convert_recording"]

# How often a running conversion looks whether the batch was stopped.
_POLL_SECONDS = 0.25
# How long a live recording may run past its duration before it is stopped from outside
# (the tool ends at the first batch of points after its duration; a stalled stream has none).
_DURATION_GRACE_SECONDS = 10.0
# How long the tool has to clean up after SIGINT before it is killed.
_CLEANUP_SECONDS = 10.0


def convert_recording(source, output, format_name, tool=None, tool_options=(), duration=None, stop_event=None):
    """Converts source to output; returns the recording's summary as a dict (never raises
    for a failed recording: its status is "failed" and "message" says why)."""
    started = time.monotonic()
    result = {"input": source, "output": output, "worker": _worker_name()}
    if os.path.exists(output):
        return _finished(result, "skipped", started)
    stop = _stop_flag(stop_event)
    if stop():
        return _finished(result, "cancelled", started, message="the batch was stopped before it started")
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
    if ended_by == "stop":
        return _finished(result, "cancelled", started, message="the batch was stopped")
    if ended_by == "deadline":
        return _finished(result, "failed", started,
                         message=f"the stream gave no points to end at its duration of {duration:g} s: stopped")
    if tool_process.returncode != 0:
        return _finished(result, "failed", started, message=_message(err, tool_process.returncode))
    result.update(parse_summary(out))
    return _finished(result, "converted", started, warnings=err.strip() or None)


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


def _message(err, returncode):
    lines = [line.removeprefix("tervox-convert: ") for line in err.strip().splitlines()]
    return "; ".join(lines) if lines else f"tervox-convert ended with status {returncode}"


def _finished(result, status, started, message=None, warnings=None):
    result["status"] = status
    if message:
        result["message"] = message
    if warnings:
        result["warnings"] = warnings
    if status in ("converted", "skipped"):
        result["bytes"] = os.path.getsize(result["output"])
    result["seconds"] = round(time.monotonic() - started, 3)
    return result
