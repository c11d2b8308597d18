#pragma once
// What every fuzz target shares: the call contract of the exported functions,
// checked on every call; scratch files for inputs and outputs; the sequence of
// reads that every stream kind goes through; and a cursor that takes the few
// control bytes that some targets cut from the front of their input.
//
// A broken contract traps at once, so the fuzzer reports it as a crash with the
// call that broke it on top of the stack.

#include "interface/tervox.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tervox_fuzz {

[[noreturn]] inline void contract_broken(const char* what)
{
    std::fprintf(stderr, "tervox fuzz: call contract broken: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
}

inline void require(bool holds, const char* what)
{
    if (!holds) contract_broken(what);
}

inline std::string last_error_message()
{
    char text[4096];
    std::uint32_t length = 0;
    require(tervox_get_last_error(text, sizeof text, &length) == 0, "tervox_get_last_error returns 0");
    return text;
}

// Every function returns 0 or -1, and a -1 leaves a message behind.
inline bool succeeded(int result, const char* call)
{
    if (result == 0) return true;
    require(result == -1, call);
    require(!last_error_message().empty(), "a failure leaves a non-empty last error");
    return false;
}

// An open either succeeds with a handle or fails with a null one.
template <class Handle>
bool opened(int result, Handle handle, const char* call)
{
    const bool ok = succeeded(result, call);
    require(ok ? handle != nullptr : handle == nullptr, "an open gives a handle exactly when it succeeds");
    return ok;
}

// Opens a point stream, checked; null when the open failed.
inline point3dstream_handle open_point_stream(const std::string& uri, int sync_to_pps)
{
    point3dstream_handle stream = &stream; // the open must overwrite it, also when it fails
    const int result = tervox_point3dstream_open(uri.c_str(), sync_to_pps, &stream);
    return opened(result, stream, "tervox_point3dstream_open returns 0 or -1") ? stream : nullptr;
}

// A folder of this process under the system's temporary folder, removed at exit.
class scratch_folder {
public:
    scratch_folder()
    {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        do path_ = base / ("tervox-fuzz-" + std::to_string(random()) + "-" + std::to_string(counter++));
        while (!std::filesystem::create_directory(path_));
    }
    ~scratch_folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / std::string(name)).string(); }

private:
    std::filesystem::path path_;
};

inline const scratch_folder& process_scratch()
{
    static const scratch_folder folder;
    return folder;
}

// The input as a stream file; the same name is rewritten for every input.
inline std::string input_as_file(const std::uint8_t* data, std::size_t size, std::string_view name = "input.stream")
{
    const std::string path = process_scratch().file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    require(static_cast<bool>(out), "the scratch input file is written");
    return path;
}

// Takes control bytes from the front of an input; the rest stays for the stream.
class input_cursor {
public:
    input_cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte()
    {
        if (at_ == size_) return 0;
        return data_[at_++];
    }
    std::string_view take(std::size_t n)
    {
        n = std::min(n, size_ - at_);
        const std::string_view part(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return part;
    }
    std::string_view rest() { return take(size_ - at_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What one read reported: its count, or that it failed.
struct read_result {
    bool ok = false;
    std::uint32_t got = 0;
};

// Reads with changing counts until the stream ends, then twice more (nothing may
// come after the end); after a failure it reads on a few times, since a stream may
// be read again after a failed read. `read(want)` makes one read and checks what is
// particular to its stream kind. The counts depend on the input's size, so that
// different inputs start at different places of the cycle.
template <class Read>
void read_to_end(Read&& read, std::size_t input_size)
{
    static constexpr std::uint32_t wants[] = {1, 7, 0, 1000, 3, 64, 1, 4096, 0, 250, 2, 33};
    constexpr int reads_after_failure = 3;
    constexpr int reads_after_end = 2;
    constexpr int most_reads = 20000;
    std::size_t next = input_size % std::size(wants);
    bool ended = false;
    int failures = 0, after_end = 0;
    for (int i = 0; i < most_reads; ++i) {
        const std::uint32_t want = wants[next];
        next = (next + 1) % std::size(wants);
        const read_result r = read(want);
        if (!r.ok) {
            require(!ended, "a read after the end of the stream succeeds");
            if (++failures > reads_after_failure) return;
            continue;
        }
        if (want == 0) {
            require(r.got == 0, "a read of 0 points gives 0 points");
            continue;
        }
        if (ended) {
            require(r.got == 0, "no points after the end of the stream");
            if (++after_end == reads_after_end) return;
        } else if (r.got == 0) {
            ended = true;
        }
    }
}

// A count that a read leaves alone when it fails.
inline constexpr std::uint32_t unwritten_count = 0xDEADBEEF;

// Checks the count of a read: within `want` on success, not written on failure.
inline read_result checked_count(int result, const char* call, std::uint32_t want, std::uint32_t got)
{
    const bool ok = succeeded(result, call);
    if (ok)
        require(got <= want, "a read gives at most the points asked for");
    else
        require(got == unwritten_count, "a failed read does not write its count");
    return {ok, ok ? got : 0};
}

// The caller's arrays of one read, exactly `want` long (or absent), so that a write
// beyond the count is caught by the address checker.
struct point_arrays {
    point_arrays(std::uint32_t want, bool present)
        : xyz(present ? 3 * std::size_t{want} : 0), attributes(present ? want : 0), times(present ? want : 0)
    {}
    float* xyz_data() { return xyz.empty() ? nullptr : xyz.data(); }
    point_attributes* attribute_data() { return attributes.empty() ? nullptr : attributes.data(); }
    std::uint64_t* time_data() { return times.empty() ? nullptr : times.data(); }

    std::vector<float> xyz;
    std::vector<point_attributes> attributes;
    std::vector<std::uint64_t> times;
};

inline void check_end_of_frame(bool ok, std::int32_t end_of_frame)
{
    if (ok) require(end_of_frame == 0 || end_of_frame == 1, "end_of_frame is 0 or 1");
}

// One read of a point stream, checked; every third read passes no arrays at all.
inline read_result read_points(point3dstream_handle stream, std::uint32_t want, unsigned read_number)
{
    point_arrays arrays(want, read_number % 3 != 2);
    std::uint32_t got = unwritten_count;
    std::int32_t end_of_frame = -1;
    const int result = tervox_point3dstream_read(stream, want, arrays.xyz_data(), arrays.attribute_data(),
                                                 arrays.time_data(), &got, &end_of_frame);
    const read_result r = checked_count(result, "tervox_point3dstream_read returns 0 or -1", want, got);
    check_end_of_frame(r.ok, end_of_frame);
    return r;
}

// All reads of an open point stream, as read_to_end makes them.
inline void read_point_stream(point3dstream_handle stream, std::size_t input_size)
{
    unsigned read_number = 0;
    read_to_end([&](std::uint32_t want) { return read_points(stream, want, read_number++); }, input_size);
}

inline void close_point_stream(point3dstream_handle stream)
{
    require(tervox_point3dstream_close(stream) == 0, "tervox_point3dstream_close returns 0");
}

} // namespace tervox_fuzz
