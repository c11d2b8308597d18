/*
 * Plays a stream frame by frame on a thread of its own and hands each frame to a sink. run() opens
 * the stream and calls play(), which reads batches, collects them in the frame builder and sends a
 * frame at each frame end; when play() returns, run() waits for a stop or a seek and opens the
 * stream anew for the latter. Control calls from other threads only set flags under mutex_ and
 * wake the thread, which acts on them between batches or while it sleeps for the pace. A seek
 * forward reads on and drops frames, while a seek back needs the reopening.
 */
#include "stream_reader.h"

#include "tervox.h"

#include <algorithm>
#include <vector>

namespace tervox_view {

namespace {

using clock_type = std::chrono::steady_clock;

// A read that has had nothing for this long shows the source as waiting.
constexpr auto waiting_after = std::chrono::seconds(1);
// A gap in the points' times longer than this is not waited out: the pace starts anew.
constexpr auto longest_pause = std::chrono::seconds(2);

// Clamps the reported length to 1023, the buffer less its terminator, so a longer message is cut
// and never read past the array.
std::string library_error()
{
    char text[1024] = {};
    std::uint32_t length = 0;
    if (tervox_get_last_error(text, sizeof text, &length) != 0) return "unknown failure";
    return std::string(text, std::min<std::size_t>(length, sizeof text - 1));
}

} // namespace

bool is_live_uri(const std::string& uri) { return uri.rfind("kelm://", 0) == 0 || uri.rfind("dovy://", 0) == 0; }

// The budget is taken from options_, not from the parameter, which has been moved from by then.
// This needs options_ to stay declared before builder_.
stream_reader::stream_reader(reader_options options, frame_sink& sink)
    : options_(std::move(options)), sink_(sink), builder_(options_.budget)
{}

stream_reader::~stream_reader() { stop(); }

// To be called once: assigning to a thread_ that is still joinable would terminate the program.
void stream_reader::start()
{
    thread_ = std::thread([this] { run(); });
}

// May be called again, as the destructor does after an explicit stop, because the join is skipped
// once done. stopping_ is never cleared, so a stopped reader cannot be started again. A sink must
// not call this from on_frame(), where the thread would join itself.
void stream_reader::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // A cancel may come from another thread while a read blocks.
        if (handle_) cancel_read();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Dropping the anchor makes the pace start anew at the next batch; otherwise the time spent paused
// would count as delay and playback would rush to catch up.
void stream_reader::pause(bool paused)
{
    if (!options_.recording) return;
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
        have_anchor_ = false;
    }
    wake_.notify_all();
}

// paused_ stays set while stepping_ lets play() past its wait, for as many batches as the frame
// takes; send_frame() then clears stepping_.
void stream_reader::step()
{
    if (!options_.recording) return;
    {
        std::lock_guard lock(mutex_);
        paused_ = true;
        stepping_ = true;
    }
    wake_.notify_all();
}

// Raises 0 to 1, since 0 in seek_to_ means that no seek is asked for. A later call before the
// reader looks replaces the earlier target.
void stream_reader::seek(std::uint32_t frame)
{
    if (!options_.recording) return;
    {
        std::lock_guard lock(mutex_);
        seek_to_ = std::max<std::uint32_t>(frame, 1);
    }
    wake_.notify_all();
}

source_status stream_reader::status() const
{
    std::lock_guard lock(mutex_);
    source_status s;
    s.state = state_;
    // Waiting is worked out here from the age of the current read and never stored in state_,
    // because the reader's thread is blocked in the library at that time and could not store it.
    if (in_read_ && clock_type::now() - read_since_ > waiting_after &&
        (state_ == source_state::connected || state_ == source_state::resumed || state_ == source_state::connecting)) {
        s.state = source_state::waiting;
    }
    s.message = message_;
    s.points_per_second = rate_;
    s.frame = sent_frame_;
    s.paused = paused_;
    s.job_names = job_names_;
    return s;
}

bool stream_reader::finished() const
{
    std::lock_guard lock(mutex_);
    return (state_ == source_state::ended || state_ == source_state::failed) && !in_read_ && seek_to_ == 0;
}

// An empty message keeps the previous one, so the latest failure's text remains after the source
// has recovered.
void stream_reader::set_state(source_state state, const std::string& message)
{
    std::lock_guard lock(mutex_);
    state_ = state;
    if (!message.empty()) message_ = message;
}

bool stream_reader::open()
{
    void* h = nullptr;
    const int pps = options_.sync_to_pps ? 1 : 0;
    const int rc = options_.jobs ? tervox_qvsstream_open(options_.uri.c_str(), pps, 0, nullptr, &h)
                                 : tervox_point3dstream_open(options_.uri.c_str(), pps, &h);
    if (rc != 0) {
        set_state(source_state::failed, library_error());
        return false;
    }
    std::lock_guard lock(mutex_);
    // From here on stop() can see the handle. Frame numbers start at 1 again with each opening,
    // and points left over from the previous one are dropped.
    handle_ = h;
    state_ = source_state::connected;
    frame_ = 1;
    have_anchor_ = false;
    builder_.clear();
    frame_job_ = -1;
    // A stop() that came while the library was opening found no handle to cancel, so the cancel is
    // made up for here.
    if (stopping_) cancel_read();
    return true;
}

// Takes the handle out under the lock before closing it. stop() cancels under the same lock, so it
// sees either an open handle or none, never one being closed.
void stream_reader::close()
{
    void* h = nullptr;
    {
        std::lock_guard lock(mutex_);
        std::swap(h, handle_);
    }
    if (!h) return;
    if (options_.jobs)
        tervox_qvsstream_close(h);
    else
        tervox_point3dstream_close(h);
}

// The caller holds mutex_ and has made sure that handle_ is set.
void stream_reader::cancel_read()
{
    if (options_.jobs)
        tervox_qvsstream_cancel(handle_);
    else
        tervox_point3dstream_cancel(handle_);
}

void stream_reader::run()
{
    bool opened = open();
    for (;;) {
        if (opened) play();
        std::unique_lock lock(mutex_);
        // A recording waits at its end (or after a failed open) for a seek.
        wake_.wait(lock, [&] { return stopping_ || (options_.recording && seek_to_ != 0); });
        if (stopping_) break;
        // Taken and cleared under the lock, so a newer seek during the reopening is kept for
        // play() to find.
        const std::uint32_t target = seek_to_;
        seek_to_ = 0;
        // close() and open() lock mutex_ themselves, so holding it here would deadlock.
        lock.unlock();
        close();
        opened = open();
        lock.lock();
        // The target is set after open() has put frame_ back to 1; play() then reads and drops the
        // frames below it. stepping_ makes a paused recording show the frame sought.
        skip_below_ = target;
        stepping_ = true;
    }
    close();
}

void stream_reader::play()
{
    const std::uint32_t batch = std::max<std::uint32_t>(options_.batch, 1);
    std::vector<float> xyz(3 * static_cast<std::size_t>(batch));
    std::vector<point_attributes> attributes(batch);
    std::vector<std::uint64_t> times(batch);
    unsigned failures = 0;
    rate_since_ = clock_type::now();
    rate_points_ = 0;
    for (;;) {
        bool paced = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || seek_to_ != 0 || !paused_ || stepping_; });
            if (stopping_) return;
            if (seek_to_ != 0) {
                // Going back leaves seek_to_ set, which lets run() through its wait at once.
                // Otherwise reading goes on: at frame 10 a seek to 25 drops 10 to 24, while a seek
                // to 4 reopens and drops 1 to 3.
                if (seek_to_ < frame_) return; // run() opens the stream anew
                skip_below_ = seek_to_;
                seek_to_ = 0;
                stepping_ = true;
                have_anchor_ = false;
                // The points gathered so far belong to a frame that will not be shown. For a seek
                // to the current frame they are kept.
                if (skip_below_ > frame_) builder_.clear();
            }
            // Frames being skipped and single steps are read without delay.
            paced = options_.recording && !options_.fast && !paused_ && frame_ >= skip_below_;
            in_read_ = true;
            read_since_ = clock_type::now();
        }
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        std::uint16_t job = 0;
        const int rc = options_.jobs ? tervox_qvsstream_read(handle_, batch, xyz.data(), attributes.data(),
                                                             times.data(), &got, &end_of_frame, &job)
                                     : tervox_point3dstream_read(handle_, batch, xyz.data(), attributes.data(),
                                                                 times.data(), &got, &end_of_frame);
        const std::string failure = rc != 0 ? library_error() : std::string();
        bool waited = false;
        {
            std::lock_guard lock(mutex_);
            in_read_ = false;
            waited = clock_type::now() - read_since_ > waiting_after;
            // Looked at before rc, so the error of a cancelled read does not turn a stop into a
            // failure.
            if (stopping_) return;
        }
        if (rc != 0) {
            set_state(source_state::failed, failure);
            // A failure after which nothing reads on ends the stream.
            if (++failures >= 2) {
                if (builder_.seen() != 0) send_frame(true);
                return;
            }
            continue;
        }
        if (got == 0) {
            // No points means the end of the stream; what has gathered since the last frame end
            // goes out marked as unfinished. A failed state is kept, so the end does not hide it.
            if (builder_.seen() != 0) send_frame(true);
            std::lock_guard lock(mutex_);
            if (state_ != source_state::failed) state_ = source_state::ended;
            stepping_ = false;
            rate_ = 0;
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (failures != 0 || (waited && !options_.recording))
                state_ = source_state::resumed;
            else if (state_ == source_state::connecting)
                state_ = source_state::connected;
        }
        failures = 0;
        const bool shown = frame_ >= skip_below_;
        if (shown) builder_.add(xyz.data(), attributes.data(), times.data(), got, job);
        // Of several jobs, the frames of the first one read end the frames shown.
        if (got != 0 && frame_job_ < 0) frame_job_ = job;
        if (options_.jobs && got != 0) name_job(job);
        // With first job 3, an end from job 5 is ignored and its points join the frame in
        // progress. The point stream leaves job at 0, so all its ends count.
        if (end_of_frame && job != frame_job_) end_of_frame = 0;
        rate_points_ += got;
        const auto now = clock_type::now();
        // Averaged over at least half a second: 150000 points in 0.5 s give 300000 a second.
        if (now - rate_since_ >= std::chrono::milliseconds(500)) {
            const double seconds = std::chrono::duration<double>(now - rate_since_).count();
            std::lock_guard lock(mutex_);
            rate_ = static_cast<double>(rate_points_) / seconds;
            rate_since_ = now;
            rate_points_ = 0;
        }
        // Waits until the batch's last point is due, before the frame is sent, so a frame appears
        // when its last points were measured.
        if (paced) pace(times[got - 1]);
        if (end_of_frame) {
            if (shown) send_frame(false);
            ++frame_;
        }
    }
}

// The lock is released around the library call and taken again to store the copy. Slots below a
// new number stay empty: if job 3 comes first, the list has four entries and only the last has a
// name.
void stream_reader::name_job(std::uint16_t job)
{
    {
        std::lock_guard lock(mutex_);
        if (job < job_names_.size() && !job_names_[job].empty()) return;
    }
    const char* name = nullptr;
    if (tervox_qvsstream_get_jobname(handle_, job, &name) != 0 || !name) return;
    std::lock_guard lock(mutex_);
    // Job numbers are small; a name is kept for the first 256.
    if (job >= 256) return;
    if (job_names_.size() <= job) job_names_.resize(job + 1u);
    job_names_[job] = name;
}

// Ties one point time to one wall time, the anchor, and derives later due times from it, so small
// delays do not add up: a point 50 ms after the anchor's is due 50 ms after anchor_wall_. A due
// time already past returns at once. Times that run backwards set a new anchor.
bool stream_reader::pace(std::uint64_t time_ns)
{
    std::unique_lock lock(mutex_);
    const auto now = clock_type::now();
    if (!have_anchor_ || time_ns < anchor_time_) {
        have_anchor_ = true;
        anchor_wall_ = now;
        anchor_time_ = time_ns;
        return true;
    }
    const auto due = anchor_wall_ + std::chrono::nanoseconds(time_ns - anchor_time_);
    if (due - now > longest_pause) {
        anchor_wall_ = now;
        anchor_time_ = time_ns;
        return true;
    }
    return !wake_.wait_until(lock, due, [&] { return stopping_ || seek_to_ != 0 || paused_; });
}

void stream_reader::send_frame(bool unfinished)
{
    frame_head head;
    head.frame = frame_;
    // Not reset by a reopening, so after a seek back the highest frame sent so far is still
    // reported.
    last_frame_ = std::max(last_frame_, frame_);
    head.last_frame = last_frame_;
    {
        std::lock_guard lock(mutex_);
        if (options_.recording) head.flags |= frame_from_recording;
        if (paused_) head.flags |= frame_paused;
        head.points_per_second = rate_;
        sent_frame_ = frame_;
        if (frame_ >= skip_below_) stepping_ = false;
    }
    if (unfinished) head.flags |= frame_unfinished;
    // Called without the lock, so a sink may ask for status() here without a deadlock.
    sink_.on_frame(std::make_shared<const frame_message>(builder_.finish(head)));
}

} // namespace tervox_view
