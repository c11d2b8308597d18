"""DIR/summary.json: every recording's summary, and what a rerun keeps of the last one."""

import json
import os

__all__ = ["SUMMARY_FILE", "previous_summaries", "with_previous", "status_counts", "write_summary", "print_report"]

SUMMARY_FILE = "summary.json"


def previous_summaries(out_dir):
    """The converted recordings of the last run, by output path ({} without a readable file)."""
    try:
        with open(os.path.join(out_dir, SUMMARY_FILE)) as f:
            recordings = json.load(f)["recordings"]
    except (OSError, ValueError, KeyError, TypeError):
        return {}
    return {r["output"]: r for r in recordings if isinstance(r, dict) and r.get("status") == "converted"}


def with_previous(result, previous):
    """A skipped output keeps the figures of the run that converted it, when that run said them."""
    earlier = previous.get(result["output"])
    if result["status"] != "skipped" or not earlier or earlier.get("bytes") != result.get("bytes"):
        return result
    kept = dict(earlier)
    kept.update(status="skipped", seconds=result["seconds"], converted_in_seconds=earlier.get("seconds"))
    return kept


def status_counts(results):
    counts = {}
    for r in results:
        counts[r["status"]] = counts.get(r["status"], 0) + 1
    return counts


def write_summary(out_dir, format_name, results):
    """Written under a temporary name and renamed, so that a reader never sees half of it."""
    document = {"format": format_name, "counts": status_counts(results), "recordings": results}
    path = os.path.join(out_dir, SUMMARY_FILE)
    temporary = path + ".partial"
    with open(temporary, "w") as f:
        json.dump(document, f, indent=2)
        f.write("\n")
    os.replace(temporary, path)
    return path


def print_report(results, out):
    for r in results:
        if r["status"] == "failed":
            # The tool's messages name the stream already; others get its name here.
            message = r["message"]
            named = message if message.startswith(r["input"] + ":") else f"{r['input']}: {message}"
            print(f"failed:    {named}", file=out)
        elif r["status"] == "cancelled":
            print(f"cancelled: {r['input']}", file=out)
    print(", ".join(f"{n} {status}" for status, n in sorted(status_counts(results).items())) or "no recordings", file=out)
