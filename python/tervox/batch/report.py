"""DIR/summary.json and the printed report: every recording's summary."""

import json
import os

__all__ = ["SUMMARY_FILE", "status_counts", "write_summary", "print_report"]

SUMMARY_FILE = "summary.json"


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


def _named(r):
    # The tool's messages name the stream already; others get its name here.
    message = r.get("message", "")
    return message if message.startswith(r["input"] + ":") else f"{r['input']}: {message}"


def print_report(results, out):
    for r in results:
        if r["status"] == "failed":
            print(f"failed:    {_named(r)}", file=out)
        elif r["status"] == "incomplete":
            earlier = " (written by an earlier run; the input is unchanged)" if r.get("skipped") else ""
            print(f"incomplete: {_named(r)}{earlier}", file=out)
        elif r["status"] == "cancelled":
            print(f"cancelled: {r['input']}", file=out)
    print(", ".join(f"{n} {status}" for status, n in sorted(status_counts(results).items())) or "no recordings", file=out)
