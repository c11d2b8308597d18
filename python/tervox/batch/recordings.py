"""The recordings of a batch: what each input is called in DIR, and which outputs are complete."""

import os
import re
from pathlib import Path

__all__ = ["FORMATS", "Recording", "is_uri", "recordings_of"]

# The formats a batch writes, by their tervox-convert name; each has a column for the
# job, so a recording of several jobs is still one file.
FORMATS = {"las": ".las", "ply": ".ply", "pcd": ".pcd", "csv": ".csv"}

_URI = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*://")
_UNSAFE = re.compile(r"[^A-Za-z0-9._-]+")


def is_uri(text):
    """A live stream (kelm://, dovy://), not a file; "file:PATH" is a file."""
    return bool(_URI.match(text))


def _output_stem(source):
    if is_uri(source):
        return _UNSAFE.sub("-", source).strip("-.")
    path = source[len("file:"):] if source.startswith("file:") else source
    return Path(path).stem


class Recording:
    """One input and the file it is converted to."""

    __slots__ = ("source", "output")

    def __init__(self, source, output):
        self.source = source
        self.output = output

    @property
    def live(self):
        return is_uri(self.source)


def recordings_of(sources, out_dir, format_name):
    """Raises ValueError when two inputs would be written to the same file."""
    extension = FORMATS[format_name]
    by_output = {}
    for source in sources:
        output = os.path.join(out_dir, _output_stem(source) + extension)
        if output in by_output:
            raise ValueError(f'"{source}" and "{by_output[output]}" would both be written to {output}')
        by_output[output] = source
    return [Recording(source, output) for output, source in by_output.items()]
