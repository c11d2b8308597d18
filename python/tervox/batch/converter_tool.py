"""The tervox-convert tool that converts each recording: where it is, and what its summary says."""

import os
import re
import shutil
import subprocess
from pathlib import Path

from .._library import ENVIRONMENT_VARIABLE as LIBRARY_VARIABLE
from .._package import installed_library

__all__ = ["ENVIRONMENT_VARIABLE", "ToolNotFoundError", "batch_formats", "find_converter", "parse_summary"]

ENVIRONMENT_VARIABLE = "TERVOX_CONVERT"
TOOL_FILE = "tervox-convert.exe" if os.name == "nt" else "tervox-convert"


class ToolNotFoundError(RuntimeError):
    pass


def _candidates():
    """Beside the library TERVOX_LIBRARY names and the one the package was installed with (an
    install's bin/ and lib/ or the build tree's tools/ and src/), then in the source tree's build
    folders."""
    for library in (os.environ.get(LIBRARY_VARIABLE), installed_library()):
        if library:
            folder = Path(library).resolve().parent
            yield folder / TOOL_FILE
            yield folder.parent / "bin" / TOOL_FILE
            yield folder.parent / "tools" / TOOL_FILE
    source_tree = Path(__file__).resolve().parents[3]
    for build in ("release", "debug"):
        yield source_tree / "build" / build / "tools" / TOOL_FILE


def find_converter(explicit=None):
    """The path given, else TERVOX_CONVERT, else beside the library, else on PATH."""
    named = explicit or os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        if not os.access(named, os.X_OK):
            raise ToolNotFoundError(f"tervox-convert not found: {named} is not an executable file")
        return str(named)
    tried = []
    for candidate in _candidates():
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
        tried.append(str(candidate))
    on_path = shutil.which(TOOL_FILE)
    if on_path:
        return on_path
    raise ToolNotFoundError(f"tervox-convert not found: give --convert PATH or set {ENVIRONMENT_VARIABLE}; tried "
                            + ", ".join(tried) + " and PATH")


def batch_formats(tool=None):
    """The formats a batch can write, as the tool lists them: {name: extension} of those with an
    extension whose one file holds every job of a recording (so a recording of several jobs is
    still one file). Raises ToolNotFoundError when there is no tool or it lists nothing."""
    path = find_converter(tool)
    try:
        listed = subprocess.run([path, "--list-formats"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        raise ToolNotFoundError(f"{path} --list-formats failed: {error}") from error
    formats = {}
    for line in listed.splitlines():
        fields = line.split("\t")
        if len(fields) < 3:
            continue
        name, extensions, jobs = fields[:3]
        if jobs == "jobs" and extensions.split():
            formats[name] = extensions.split()[0]
    if not formats:
        raise ToolNotFoundError(f"{path} --list-formats names no format for a batch")
    return formats


_NUMBER = r"(-?[0-9.]+)"
_LINES = {
    "jobs": re.compile(r"^jobs:\s+(\d+)"),
    "points": re.compile(r"^points:\s+(\d+)"),
    "frames": re.compile(r"^frames:\s+(\d+)"),
    "bounding_box": re.compile(rf"^bounding box: x {_NUMBER} \.\. {_NUMBER} m, y {_NUMBER} \.\. {_NUMBER} m, "
                               rf"z {_NUMBER} \.\. {_NUMBER} m"),
    "time_span": re.compile(rf"^time span:\s+{_NUMBER} \.\. {_NUMBER} s"),
}


def parse_summary(text):
    """The tool's summary as numbers: points, frames, jobs (1 when the tool read the stream as one
    point stream: it names no jobs), bounding_box {low, high} in metres and time_span [first, last] in seconds (both
    None without points)."""
    summary = {"points": 0, "frames": 0, "jobs": 1, "bounding_box": None, "time_span": None}
    for line in text.splitlines():
        for name, pattern in _LINES.items():
            found = pattern.match(line)
            if not found:
                continue
            values = found.groups()
            if name == "bounding_box":
                numbers = [float(v) for v in values]
                summary[name] = {"low": numbers[0::2], "high": numbers[1::2]}
            elif name == "time_span":
                summary[name] = [float(v) for v in values]
            else:
                summary[name] = int(values[0])
    return summary
