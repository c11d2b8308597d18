"""A stream's summary: points, frames, bounding box and time span."""

__all__ = ["StreamSummary"]


class StreamSummary:
    """Gathers the summary over the batches of a stream, one batch at a time."""

    def __init__(self):
        self.points = 0
        self.frames = 0
        self.low = [float("inf")] * 3
        self.high = [float("-inf")] * 3
        self.first_time = None
        self.last_time = None

    def add(self, batch):
        self.frames += bool(batch.end_of_frame)
        count = len(batch)
        if count == 0:
            return
        self.points += count
        if self.first_time is None:
            self.first_time = int(batch.time_ns[0])
        self.last_time = int(batch.time_ns[count - 1])
        for axis, (low, high) in enumerate(_extent(batch.xyz)):
            self.low[axis] = min(self.low[axis], low)
            self.high[axis] = max(self.high[axis], high)

    def lines(self, uri):
        text = [f"stream:       {uri}", f"points:       {self.points}", f"frames:       {self.frames}"]
        if self.points > 0:
            lo, hi = self.low, self.high
            text.append(f"bounding box: x {lo[0]:.3f} .. {hi[0]:.3f} m, y {lo[1]:.3f} .. {hi[1]:.3f} m, "
                        f"z {lo[2]:.3f} .. {hi[2]:.3f} m")
            first, last = self.first_time, self.last_time
            text.append(f"time span:    {first * 1e-9:.6f} .. {last * 1e-9:.6f} s ({(last - first) * 1e-9:.6f} s)")
        return text


def _extent(xyz):
    """(low, high) of each axis, as Python floats."""
    if hasattr(xyz, "min"):
        return zip(xyz.min(axis=0).tolist(), xyz.max(axis=0).tolist())
    return ((min(values), max(values)) for values in zip(*xyz))
