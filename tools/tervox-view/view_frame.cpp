/*
 * Thins the points of one frame to a budget while they arrive and packs them into the bytes that a
 * page reads. add() takes the points in batches and keeps every stride_-th one, counted over the
 * whole frame by seen_; halve() doubles that stride when too many are kept. finish() makes the
 * last selection, writes the arrays one after another and empties the builder for the next frame.
 * The head stays a struct until write_frame_head() encodes it, so one body can go out under
 * different heads.
 */
#include "view_frame.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace tervox_view {

namespace {

// Shifting puts the low byte first whatever the machine's byte order, and at needs no alignment:
// 0x01020304 becomes 04 03 02 01.
void put32(unsigned char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put64(unsigned char* at, double d)
{
    std::uint64_t v = 0;
    std::memcpy(&v, &d, sizeof v);
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

template <typename T>
void append(std::string& out, const T* values, std::size_t count)
{
    // The page reads the arrays as little-endian; so does every machine the tool is built for.
    static_assert(std::endian::native == std::endian::little);
    out.append(reinterpret_cast<const char*>(values), count * sizeof(T));
}

} // namespace

const char* state_name(source_state state)
{
    switch (state) {
    case source_state::connecting:
        return "connecting";
    case source_state::connected:
        return "connected";
    case source_state::waiting:
        return "waiting";
    case source_state::resumed:
        return "resumed";
    case source_state::ended:
        return "ended";
    case source_state::failed:
        return "failed";
    }
    return "unknown";
}

// Eight 32-bit fields fill bytes 0 to 31 and two doubles bytes 32 to 47, so into must have room
// for frame_head_size bytes.
void write_frame_head(const frame_head& head, unsigned char* into)
{
    put32(into, frame_magic);
    put32(into + 4, head.frame);
    put32(into + 8, head.points);
    put32(into + 12, head.flags);
    put32(into + 16, head.frame_points);
    put32(into + 20, head.dropped);
    put32(into + 24, static_cast<std::uint32_t>(head.state));
    put32(into + 28, head.last_frame);
    put64(into + 32, head.start_seconds);
    put64(into + 40, head.points_per_second);
}

// A budget of 0 becomes 1, so that a frame with points sends at least one.
frame_builder::frame_builder(std::uint32_t budget) : budget_(std::max<std::uint32_t>(budget, 1)) {}

void frame_builder::add(const float* xyz, const point_attributes* attributes, const std::uint64_t* times,
                        std::uint32_t count, std::uint16_t job)
{
    if (count == 0) return;
    if (seen_ == 0) first_time_ = times[0];
    // The first point of this batch that the stride keeps.
    std::uint64_t skip = (stride_ - seen_ % stride_) % stride_;
    // With stride_ 4 and seen_ 6, skip is 2: frame index 8 is the next multiple of 4.
    for (std::uint64_t i = skip; i < count; i += stride_) {
        x_.insert(x_.end(), xyz + 3 * i, xyz + 3 * i + 3);
        amplitude_.push_back(attributes[i].amplitude);
        reflectance_.push_back(attributes[i].reflectance);
        time_.push_back(times[i]);
        job_.push_back(job);
        echo_.push_back(echo_code(attributes[i].flags));
        if (kept() >= 2 * static_cast<std::size_t>(budget_)) {
            halve();
            // The points after i that the doubled stride keeps: the frame's index
            // seen_ + i is a multiple of the old stride; the next kept one is the next
            // multiple of the new one.
            const std::uint64_t at = seen_ + i;
            const std::uint64_t next = (at / stride_ + 1) * stride_;
            // The loop still adds the new stride_, so it is taken off here; the unsigned result
            // may wrap, and the addition brings it back. With budget 2, the fourth point (at 3)
            // makes the stride 2, next is 4, and the loop goes on at index 4.
            i = next - seen_ - stride_;
        }
    }
    seen_ += count;
}

// Works in place, as to never passes from. The even positions hold the multiples of the doubled
// stride, which add() relies on.
void frame_builder::halve()
{
    const std::size_t n = kept();
    std::size_t to = 0;
    for (std::size_t from = 0; from < n; from += 2, ++to) {
        std::copy_n(x_.begin() + 3 * from, 3, x_.begin() + 3 * to);
        amplitude_[to] = amplitude_[from];
        reflectance_[to] = reflectance_[from];
        time_[to] = time_[from];
        job_[to] = job_[from];
        echo_[to] = echo_[from];
    }
    x_.resize(3 * to);
    amplitude_.resize(to);
    reflectance_.resize(to);
    time_.resize(to);
    job_.resize(to);
    echo_.resize(to);
    stride_ *= 2;
}

frame_message frame_builder::finish(frame_head head)
{
    const std::size_t n = kept();
    const std::size_t sent = std::min<std::size_t>(n, budget_);
    std::vector<std::size_t> pick(sent);
    // With 7 points kept and 4 to send this picks 0, 1, 3 and 5. An empty frame never reaches the
    // division.
    for (std::size_t k = 0; k < sent; ++k) pick[k] = k * n / sent;

    frame_message m;
    head.points = static_cast<std::uint32_t>(sent);
    head.frame_points =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(seen_, std::numeric_limits<std::uint32_t>::max()));
    if (sent < seen_) head.flags |= frame_thinned;
    head.start_seconds = static_cast<double>(first_time_) * 1e-9;
    m.head = head;

    std::string& out = m.body;
    out.reserve(sent * 25 + 4);
    std::vector<float> f(3 * sent);
    for (std::size_t k = 0; k < sent; ++k) std::copy_n(x_.begin() + 3 * pick[k], 3, f.begin() + 3 * k);
    append(out, f.data(), f.size());
    f.resize(sent);
    for (std::size_t k = 0; k < sent; ++k) f[k] = amplitude_[pick[k]];
    append(out, f.data(), sent);
    for (std::size_t k = 0; k < sent; ++k) f[k] = reflectance_[pick[k]];
    append(out, f.data(), sent);
    // Subtracting as integers first keeps the nanoseconds that a float of the full time would
    // lose.
    for (std::size_t k = 0; k < sent; ++k)
        f[k] = static_cast<float>(static_cast<double>(time_[pick[k]] - first_time_) * 1e-9);
    append(out, f.data(), sent);
    std::vector<std::uint16_t> jobs(sent);
    for (std::size_t k = 0; k < sent; ++k) jobs[k] = job_[pick[k]];
    append(out, jobs.data(), sent);
    std::vector<std::uint8_t> echoes(sent);
    for (std::size_t k = 0; k < sent; ++k) echoes[k] = echo_[pick[k]];
    append(out, echoes.data(), sent);
    // Three points make 81 bytes, so three zeros follow; a multiple of 4 gets none.
    out.append((4 - out.size() % 4) % 4, '\0');
    clear();
    return m;
}

void frame_builder::clear()
{
    stride_ = 1;
    seen_ = 0;
    first_time_ = 0;
    x_.clear();
    amplitude_.clear();
    reflectance_.clear();
    time_.clear();
    job_.clear();
    echo_.clear();
}

} // namespace tervox_view
