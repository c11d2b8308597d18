"""The recordings as Dask tasks: on a LocalCluster of this machine, or on a cluster's scheduler."""

import sys
import time
import uuid

from distributed import Client, Event, LocalCluster, progress, wait

from .conversion import convert_recording

__all__ = ["Interrupted", "run_batch"]

# How often Dask's progress bar is drawn, in seconds.
_PROGRESS_INTERVAL = 0.1
# How long the tasks have to stop their tools after a Ctrl-C.
_STOP_SECONDS = 30


class Interrupted(Exception):
    """A stop (Ctrl-C, SIGTERM): carries the summaries of every recording, those that had not
    ended on it cancelled."""

    def __init__(self, results):
        super().__init__("interrupted")
        self.results = results


def _client(scheduler, workers):
    if scheduler:
        return Client(scheduler, timeout="30s"), None
    # Each task waits on a tool process of its own, so worker threads convert as many
    # recordings side by side as worker processes would, and start at once. One thread
    # a worker: one recording at a time on each.
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=False, dashboard_address=None)
    return Client(cluster), cluster


def run_batch(recordings, format_name, scheduler=None, workers=None, tool=None, tool_options=(), duration=None,
              show_progress=None, force=False):
    """Converts every recording, one task each; returns their summaries in the order given.
    A KeyboardInterrupt while the tasks are given out or run (Ctrl-C, or a Stopped of
    stop_signals) stops the running tools and raises Interrupted once they have stopped; one
    before the tasks are given out passes as it is. The recordings' paths must be absolute,
    as the workers' working folders are not this one's."""
    client, cluster = _client(scheduler, workers)
    results = None
    try:
        stop_name = f"tervox-batch-stop-{uuid.uuid4().hex}"
        stop = Event(stop_name, client=client)
        futures = []
        try:
            for index, r in enumerate(recordings):
                futures.append(client.submit(convert_recording, r.source, r.output, format_name, tool,
                                             tuple(tool_options), duration if r.live else None, stop_name, force,
                                             key=f"convert-{index}-{stop_name}", pure=False))
            if sys.stdout.isatty() if show_progress is None else show_progress:
                _show_progress(futures)
            wait(futures)
            results = _results(futures, recordings)
        except KeyboardInterrupt:
            stop.set()
            try:
                wait(futures, timeout=_STOP_SECONDS)
            except TimeoutError:
                pass  # those still running are reported as cancelled
            raise Interrupted(_results(futures, recordings, ended_only=True)) from None
        return results
    finally:
        try:
            client.close()
            if cluster is not None:
                cluster.close()
        except KeyboardInterrupt:
            # A stop once every task had ended: their summaries stand; the caller's handler
            # has noted the signal.
            if results is None:
                raise


def _show_progress(futures):
    progress(futures, interval=_PROGRESS_INTERVAL)
    # The scheduler feeds the bar until a write finds its connection closed; one closed
    # in between logs the cancelled feed as an error.
    time.sleep(2 * _PROGRESS_INTERVAL)


def _results(futures, recordings, ended_only=False):
    results = []
    for index, recording in enumerate(recordings):
        future = futures[index] if index < len(futures) else None
        if future is not None and future.status == "finished":
            results.append(future.result())
        elif future is not None and future.status == "error":
            results.append({"input": recording.source, "output": recording.output, "status": "failed",
                            "message": f"the task failed: {future.exception()!r}"})
        elif ended_only:
            results.append({"input": recording.source, "output": recording.output, "status": "cancelled",
                            "message": "still running when the batch stopped" if future is not None
                            else "the batch was stopped before it started"})
    return results
