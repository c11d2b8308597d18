#pragma once
// Reads a stream (a file, kelm or dovy) to its end, job by job, into the figures of
// stream_facts. A failed read is recorded with the library's message; without
// keep_going reading stops there, with it reading goes on as the library allows,
// until a failure comes at the byte of the one before. A stream that ends inside a
// packet has that cut recorded as the last failure, in the words and at the byte
// that the library's point and job streams report it.

#include "stream_facts.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tessel {
class basic_rconnection;
}

namespace tervox_info {

struct census_options {
    bool keep_going = false;
    // Called now and then with the stream bytes read so far.
    std::function<void(std::uint64_t bytes_read)> on_progress;
};

class stream_census {
public:
    // Opens the connection; a stream that cannot be opened throws with the library's message.
    explicit stream_census(const std::string& uri);
    ~stream_census();

    // Reads to the end, or to the stop, or to a failure.
    stream_facts read(const census_options& options);
    // Safe from another thread: the first ends the stream at a clean point (a live
    // stream) or makes the next read fail (a file); a second stops a blocked read.
    void stop();

private:
    std::string uri_;
    std::shared_ptr<tessel::basic_rconnection> connection_;
    std::atomic<bool> stop_requested_ = false;
};

// The size of a stream file; none for a live stream, a pipe or a device.
std::optional<std::uint64_t> stream_file_size(const std::string& uri);

} // namespace tervox_info
