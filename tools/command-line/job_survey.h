#pragma once
// How many jobs a stream holds, found before its points are read, so that a stream
// with several jobs is read job by job instead of into one mixed point cloud.

#include <cstddef>
#include <optional>
#include <string>

namespace tervox_tools {

// Whether the URI names a live stream (kelm, dovy), which can be read only once.
bool is_live(const std::string& uri);
// Whether the stream can be looked through before it is read: a regular file (a
// pipe or a device, like a live stream, gives its bytes only once).
bool can_be_read_twice(const std::string& uri);

// The jobs that a stream file announces. The job stream is opened for one job of a
// name that no announcement can carry (an announced name ends at its first comma),
// so the data of every job is skipped unread and only the announcements are taken:
// a look through the whole file that costs little more than reading its bytes. A
// stream of the single layout announces none and gives 0. A damaged stream can keep
// its jobs from view (a failure in the open, which looks through the whole file for
// a job's first packet): without keep_going the failure throws stream_error, with
// it the result is empty, and reads after a failure go on.
std::optional<std::size_t> announced_jobs(const std::string& uri, bool keep_going);

class point_source;
// Whether the stream ends right after a failed read: then the failure was the cut of a
// recording cut short, which the library reports once every point before it is out.
bool ends_after_failure(point_source& source);

} // namespace tervox_tools
