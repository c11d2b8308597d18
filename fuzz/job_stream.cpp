// The job stream on a stream file that holds the input: once decoding every job,
// then with one or two job names taken from the input itself.

#include "fuzz_support.h"

#include <algorithm>
#include <cctype>

using namespace tervox_fuzz;

namespace {

// A multiplexed stream announces a job as "name,description": the printable runs
// before the first commas of the input are the names that it may announce. With
// none, the name of the job of a single-layout stream.
std::vector<std::string> names_from(std::string_view bytes)
{
    constexpr std::size_t most_names = 2;
    std::vector<std::string> names;
    std::string run;
    for (const char c : bytes) {
        if (c == ',' && !run.empty() && names.size() < most_names) names.push_back(run);
        if (std::isprint(static_cast<unsigned char>(c)) && c != ',')
            run += c;
        else
            run.clear();
    }
    if (names.empty()) names.emplace_back("kxt");
    return names;
}

// The job of a read that delivered points: it has a name, and when the caller named
// the jobs, it is one of them, under the caller's name.
void check_delivered_job(qvsstream_handle stream, std::uint16_t job, const std::vector<std::string>& names)
{
    const char* name = nullptr;
    require(succeeded(tervox_qvsstream_get_jobname(stream, job, &name), "tervox_qvsstream_get_jobname returns 0 or -1"),
            "every job whose points a read delivers has a name");
    require(name != nullptr, "a job name is given");
    if (names.empty()) return;
    require(job < names.size(), "only the jobs that the caller names are delivered");
    require(names[job] == name, "a named job keeps the caller's name");
}

read_result read_job_points(qvsstream_handle stream, std::uint32_t want, unsigned read_number,
                            const std::vector<std::string>& names)
{
    point_arrays arrays(want, read_number % 3 != 2);
    std::uint32_t got = unwritten_count;
    std::int32_t end_of_frame = -1;
    std::uint16_t job = 0xFFFF;
    const int result = tervox_qvsstream_read(stream, want, arrays.xyz_data(), arrays.attribute_data(),
                                             arrays.time_data(), &got, &end_of_frame, &job);
    const read_result r = checked_count(result, "tervox_qvsstream_read returns 0 or -1", want, got);
    check_end_of_frame(r.ok, end_of_frame);
    if (r.ok && r.got > 0) check_delivered_job(stream, job, names);
    return r;
}

void read_jobs(const std::string& path, int sync_to_pps, const std::vector<std::string>& names, std::size_t size)
{
    std::vector<const char*> texts;
    for (const auto& name : names) texts.push_back(name.c_str());
    qvsstream_handle stream = &stream; // the open must overwrite it, also when it fails
    const int result = tervox_qvsstream_open(path.c_str(), sync_to_pps, static_cast<std::uint16_t>(names.size()),
                                             texts.empty() ? nullptr : texts.data(), &stream);
    if (!opened(result, stream, "tervox_qvsstream_open returns 0 or -1")) return;
    unsigned read_number = 0;
    read_to_end([&](std::uint32_t want) { return read_job_points(stream, want, read_number++, names); }, size);
    require(tervox_qvsstream_close(stream) == 0, "tervox_qvsstream_close returns 0");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = input_as_file(data, size);
    const int sync_to_pps = static_cast<int>(size & 1);
    read_jobs(path, sync_to_pps, {}, size);
    auto names = names_from(std::string_view(reinterpret_cast<const char*>(data), size));
    read_jobs(path, sync_to_pps, names, size);
    if (names.size() > 1) {
        // Numbers follow the caller's order, not the order of announcement.
        std::reverse(names.begin(), names.end());
        read_jobs(path, sync_to_pps, names, size);
    }
    return 0;
}
