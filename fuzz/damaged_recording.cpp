// Damage at any byte of a few small simulated recordings. The input is a script: which
// recording and how it is read, then up to four edits, each an offset and a kind (bytes
// lost, bytes inserted from the script, bytes overwritten from it, a short span doubled),
// applied one after the other. The damaged recording is read to its end through the
// exported functions, reading on after every failed read, and held to the rules that
// damage never changes: the reads end, each stretch of damage fails only a few reads,
// nothing comes after the end, and the points of the bytes before the first edit are
// the recording's own, up to a seam of a few points where the damage begins. Without
// edits the recording reads exactly as it did undamaged; a recording cut where the
// first edit is reads its own points and ends.
//
// Script: byte 0 picks the recording and reader (bits 0-1), how the reads give times
// (bits 2-3: always, never, every other read) and where the cycle of read counts
// starts (bits 4-7); byte 1 the number of edits (modulo 5). An edit is two bytes of offset (little-endian, scaled to the
// recording's size at that point), a kind byte (bits 0-1 the kind, the rest its
// length) and, for inserted and overwritten bytes, the bytes themselves.

#include "fuzz_support.h"

#include "simulator/scanner_simulator.h"

#include <cstring>
#include <map>
#include <utility>

using namespace tervox_fuzz;

namespace {

enum class reader { points, jobs };

struct recorded_point {
    float xyz[3];
    point_attributes attributes;
    std::uint64_t time;
    bool timed;
};

// Two points are the same when every bit is; a time counts where both reads gave one.
bool same_point(const recorded_point& a, const recorded_point& b)
{
    return std::memcmp(a.xyz, b.xyz, sizeof a.xyz) == 0 &&
           std::memcmp(&a.attributes, &b.attributes, sizeof(point_attributes)) == 0 &&
           (!a.timed || !b.timed || a.time == b.time);
}

using points_by_job = std::map<std::uint16_t, std::vector<recorded_point>>;

struct read_outcome {
    points_by_job points;
    int failures = 0;
    bool opened = false;
};

// The reads of one input: their counts cycle from a place the script picks, and
// the times array is given always, never, or every other read.
struct read_plan {
    std::size_t first_want = 0;
    unsigned times = 0;
};

// A bound that no damaged read of these recordings comes near: reading that goes on
// past it has stopped making progress.
constexpr int most_reads = 20000;

// One read of either kind, checked: the call's contract, and the job it names.
read_result read_once(reader by, void* stream, std::uint32_t want, bool with_times, points_by_job& into)
{
    std::vector<float> xyz(3 * std::size_t{want});
    std::vector<point_attributes> attributes(want);
    std::vector<std::uint64_t> times(with_times ? want : 0);
    std::uint32_t got = unwritten_count;
    std::int32_t end_of_frame = -1;
    std::uint16_t job = 0;
    int result = 0;
    if (by == reader::points) {
        result = tervox_point3dstream_read(stream, want, xyz.data(), attributes.data(),
                                           with_times ? times.data() : nullptr, &got, &end_of_frame);
    } else {
        job = 0xFFFF;
        result = tervox_qvsstream_read(stream, want, xyz.data(), attributes.data(), with_times ? times.data() : nullptr,
                                       &got, &end_of_frame, &job);
    }
    const read_result r = checked_count(result, "a read returns 0 or -1", want, got);
    check_end_of_frame(r.ok, end_of_frame);
    if (!r.ok || r.got == 0) return r;
    if (by == reader::jobs) {
        const char* name = nullptr;
        require(succeeded(tervox_qvsstream_get_jobname(stream, job, &name), "tervox_qvsstream_get_jobname"),
                "every job whose points a read delivers has a name");
    }
    auto& job_points = into[job];
    for (std::uint32_t i = 0; i < r.got; ++i) {
        recorded_point p{};
        std::memcpy(p.xyz, &xyz[3 * std::size_t{i}], sizeof p.xyz);
        p.attributes = attributes[i];
        p.timed = with_times;
        p.time = with_times ? times[i] : 0;
        job_points.push_back(p);
    }
    return r;
}

// Reads a stream file to its end, reading on after every failed read, and then twice
// more: nothing may come after the end. More failures than `most_failures` break the
// rule `too_many` names.
read_outcome read_file(reader by, const std::string& path, const read_plan& plan, int most_failures,
                       const char* too_many)
{
    static constexpr std::uint32_t wants[] = {1, 7, 0, 1000, 3, 64, 1, 4096, 0, 250, 2, 33};
    read_outcome out;
    void* stream = &stream; // the open must overwrite it, also when it fails
    const int result = by == reader::points ? tervox_point3dstream_open(path.c_str(), 0, &stream)
                                            : tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &stream);
    if (!opened(result, stream, "an open returns 0 or -1")) return out;
    out.opened = true;
    std::size_t next = plan.first_want % std::size(wants);
    bool ended = false;
    int after_end = 0;
    for (int i = 0;; ++i) {
        require(i < most_reads, "the reads of a damaged recording end");
        const std::uint32_t want = wants[next];
        next = (next + 1) % std::size(wants);
        const bool with_times = plan.times == 0 || (plan.times == 2 && i % 2 == 0);
        const read_result r = read_once(by, stream, want, with_times, out.points);
        if (!r.ok) {
            require(!ended, "a read after the end of the stream succeeds");
            ++out.failures;
            if (out.failures > most_failures)
                std::fprintf(stderr, "tervox fuzz: failed read %d: %s\n", out.failures, last_error_message().c_str());
            require(out.failures <= most_failures, too_many);
            continue;
        }
        if (want == 0) {
            require(r.got == 0, "a read of 0 points gives 0 points");
            continue;
        }
        if (ended) {
            require(r.got == 0, "no points after the end of the stream");
            if (++after_end == 2) break;
        } else if (r.got == 0) {
            ended = true;
        }
    }
    const int closed = by == reader::points ? tervox_point3dstream_close(stream) : tervox_qvsstream_close(stream);
    require(closed == 0, "a close returns 0");
    return out;
}

std::string bytes_as_file(const char* name, std::string_view bytes)
{
    return input_as_file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), name);
}

struct recording {
    const char* name;
    reader by;
    std::string bytes;
    points_by_job reference;
    // The points of each job of the recording cut at a byte, as far as asked for.
    std::map<std::size_t, std::map<std::uint16_t, std::size_t>> cut_points;
};

std::string simulated(bool packed, unsigned jobs)
{
    tervox_sim::scanner_config c;
    c.seed = 5;
    c.frames = 2;
    c.lines_per_frame = 3;
    c.shots_per_line = 24;
    c.packed = packed;
    c.jobs = jobs;
    c.chunk_size = 256;
    c.record_truth = false;
    return tervox_sim::simulate_to_string(c);
}

std::vector<recording> make_recordings()
{
    std::vector<recording> all;
    all.push_back({"plain", reader::points, simulated(false, 1), {}, {}});
    all.push_back({"packed", reader::points, simulated(true, 1), {}, {}});
    all.push_back({"multiplexed", reader::jobs, simulated(false, 2), {}, {}});
    all.push_back({"multiplexed as one", reader::points, simulated(false, 2), {}, {}});
    for (recording& r : all) {
        // The offsets of the script reach every byte of a recording below 64 KB.
        require(r.bytes.size() < 0x10000, "a recording is below 64 KB");
        const read_outcome undamaged =
            read_file(r.by, bytes_as_file("undamaged.stream", r.bytes), {}, 0, "an undamaged recording reads");
        require(undamaged.opened && !undamaged.points.empty(), "an undamaged recording opens and holds points");
        r.reference = undamaged.points;
    }
    return all;
}

std::vector<recording>& recordings()
{
    static std::vector<recording> all = make_recordings();
    return all;
}

std::size_t common_prefix(const std::vector<recorded_point>& a, const std::vector<recorded_point>& b)
{
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && same_point(a[n], b[n])) ++n;
    return n;
}

const std::vector<recorded_point>& points_of(const points_by_job& points, std::uint16_t job)
{
    static const std::vector<recorded_point> none;
    const auto it = points.find(job);
    return it == points.end() ? none : it->second;
}

// The points of each job that the recording's bytes before `at` give: the recording
// cut there, which reads its own points and ends, failing once at most.
const std::map<std::uint16_t, std::size_t>& points_before(recording& r, std::size_t at)
{
    const auto known = r.cut_points.find(at);
    if (known != r.cut_points.end()) return known->second;
    const std::string path = bytes_as_file("cut.stream", std::string_view(r.bytes).substr(0, at));
    const read_outcome cut = read_file(r.by, path, {}, 1, "a cut recording fails one read at most");
    std::map<std::uint16_t, std::size_t> counts;
    for (const auto& [job, points] : cut.points) {
        require(common_prefix(points, points_of(r.reference, job)) == points.size(),
                "a cut recording gives its own points");
        counts[job] = points.size();
    }
    return r.cut_points[at] = counts;
}

// Echoes of a shot at the seam go with the shot they are read with.
constexpr std::size_t seam_points = 8;
constexpr int most_edits = 4;
// Failed reads that one edit may cost, and a few beside them (the end of the input
// inside a packet).
constexpr int failures_per_edit = 8;
constexpr int failures_beside = 3;

// Applies one edit at `at`: the bytes before it stay as they are.
void apply_edit(std::string& bytes, std::size_t at, std::uint8_t kind, input_cursor& script)
{
    const std::size_t length = kind >> 2;
    switch (kind & 3) {
    case 0: // bytes lost
        bytes.erase(at, 1 + length % 3);
        break;
    case 1: // bytes inserted
        bytes.insert(at, script.take(1 + length % 8));
        break;
    case 2: { // bytes overwritten
        const std::string_view with = script.take(1 + length % 8);
        bytes.replace(at, with.size(), with);
        break;
    }
    default: // a span doubled
        bytes.insert(at, bytes.substr(at, 1 + length));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    input_cursor script(data, size);
    const std::uint8_t how = script.byte();
    recording& r = recordings()[how & 3];
    const read_plan plan{static_cast<std::size_t>(how >> 4), ((how >> 2) & 3u) % 3u};
    const int edits = script.byte() % (most_edits + 1);

    std::string damaged = r.bytes;
    std::size_t first = damaged.size();
    for (int i = 0; i < edits; ++i) {
        const std::size_t low = script.byte(), high = script.byte();
        const std::uint8_t kind = script.byte();
        const std::size_t at = ((high << 8 | low) * damaged.size()) >> 16;
        first = std::min(first, at);
        apply_edit(damaged, at, kind, script);
    }

    const read_outcome got =
        read_file(r.by, bytes_as_file("damaged.stream", damaged), plan, failures_per_edit * edits + failures_beside,
                  "a damaged recording fails only a few reads for each edit");
    if (edits == 0) {
        require(got.failures == 0, "an undamaged recording reads without failures");
        for (const auto& [job, points] : r.reference) {
            const auto& read = points_of(got.points, job);
            require(read.size() == points.size() && common_prefix(read, points) == points.size(),
                    "an undamaged recording reads as it did");
        }
        require(got.points.size() == r.reference.size(), "an undamaged recording has the jobs it had");
        return 0;
    }
    for (const auto& [job, before] : points_before(r, first)) {
        const std::size_t kept = common_prefix(points_of(got.points, job), points_of(r.reference, job));
        require(kept + seam_points >= before, "the points before the damage are the recording's own");
    }
    return 0;
}
