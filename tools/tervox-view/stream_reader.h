#pragma once
// Reads a stream's points through the library's point stream (or its job stream,
// for every job of a multiplexed stream) on a thread of its own and hands each frame, thinned out to the budget, to a sink. A recording is
// played at the pace of its points' times (or as fast as it reads) and can be
// paused, stepped a frame and sought to a frame; a live stream is read as it comes.

#include "view_frame.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tervox_view {

struct reader_options {
    std::string uri;
    bool recording = true; // a file, not kelm:// or dovy://
    bool fast = false; // a recording as fast as it reads
    std::uint32_t budget = 1000000; // points a frame at most
    std::uint32_t batch = 65536; // points a read at most
    bool sync_to_pps = false;
    // Every job of a multiplexed stream through the job stream, each point with its job.
    bool jobs = false;
};

// What the reader hands on: called on the reader's thread.
class frame_sink {
public:
    virtual ~frame_sink() = default;
    virtual void on_frame(std::shared_ptr<const frame_message> frame) = 0;
};

// The source as the page shows it.
struct source_status {
    source_state state = source_state::connecting;
    std::string message; // the library's message of the latest failure
    double points_per_second = 0;
    std::uint32_t frame = 0; // the latest frame sent
    bool paused = false;
    std::vector<std::string> job_names; // of the job stream, by job number; empty for none
};

class stream_reader {
public:
    stream_reader(reader_options options, frame_sink& sink);
    ~stream_reader(); // stops the thread
    stream_reader(const stream_reader&) = delete;
    stream_reader& operator=(const stream_reader&) = delete;

    void start();
    // Cancels a read that waits and ends the thread.
    void stop();

    // Controls of a recording (ignored for a live stream).
    void pause(bool paused);
    void step(); // the next frame, then paused
    void seek(std::uint32_t frame); // frame 1 is the first

    // The state now: "waiting" while a read has had nothing for a second.
    source_status status() const;
    bool finished() const; // ended or failed for good, and nothing asked of it

private:
    void run();
    // Opens the stream; false (the state failed) when it cannot.
    bool open();
    void close();
    // Reads and hands on frames until the stream ends, a seek asks for a reopen or stop.
    void play();
    void send_frame(bool unfinished);
    // Sleeps until the points' time that_ns is due at the recording's pace; false
    // when a control or stop came meanwhile.
    bool pace(std::uint64_t time_ns);
    void set_state(source_state state, const std::string& message = {});
    // Keeps the name of a job of the job stream, once.
    void name_job(std::uint16_t job);
    // Cancels a read of the open stream (from any thread).
    void cancel_read();

    reader_options options_;
    frame_sink& sink_;
    frame_builder builder_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool paused_ = false;
    bool stepping_ = false;
    std::uint32_t seek_to_ = 0; // 0: none
    source_state state_ = source_state::connecting;
    std::string message_;
    bool in_read_ = false;
    std::chrono::steady_clock::time_point read_since_;
    bool waited_ = false; // a read took long enough to show "waiting"
    double rate_ = 0;
    std::uint32_t sent_frame_ = 0;
    std::vector<std::string> job_names_;

    // Reader thread only.
    void* handle_ = nullptr;
    std::uint32_t frame_ = 0; // the frame being read, from 1
    std::uint32_t last_frame_ = 0;
    std::uint32_t skip_below_ = 0; // frames below it are read, not sent
    int frame_job_ = -1; // the job whose frame ends end the frames shown
    bool have_anchor_ = false;
    std::chrono::steady_clock::time_point anchor_wall_;
    std::uint64_t anchor_time_ = 0;
    std::chrono::steady_clock::time_point rate_since_;
    std::uint64_t rate_points_ = 0;
};

// Whether a URI names a live stream (kelm:// or dovy://) rather than a recording.
bool is_live_uri(const std::string& uri);

} // namespace tervox_view
