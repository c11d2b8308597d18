// tervox-convert against the library's read of the same recording, measured
// alternately in one run. For a one-job room scan and a three-job packed scan (both
// simulated once), each round reads the file through the point stream (and the
// three-job scan also through the job stream), then converts it to every output
// format that tervox-convert lists, into a file in memory (/dev/shm where there is one,
// as LAS goes back over its header); a format without a column for the job writes
// the three-job scan with --split-jobs, one file a job. It prints the medians in points
// per second and each conversion's ratio to the point stream's read, and the same for
// a conversion to /dev/null where the format can write to a device (which leaves out
// the cost of the file's pages).
//
//   run_convert [million_points_per_scan (default 10)] [rounds (default 3)] [formats...]
//
// A conversion's time is that of the whole process: its start, the look through the
// file for its jobs, the reading and the writer.

#include "simulator/scanner_simulator.h"

#include "run_helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace bench_run;

// The format names of the converter's help: its lines of two blanks and a name
// between "formats:" and the first line that does not start so.
std::vector<std::string> listed_formats()
{
    std::vector<std::string> formats;
    std::FILE* help = popen((std::string(TERVOX_CONVERT_PATH) + " --help").c_str(), "r");
    if (!help) return formats;
    char line[512];
    bool in_list = false;
    while (std::fgets(line, sizeof line, help)) {
        const std::string text(line);
        if (!in_list) {
            in_list = text.find("formats") != std::string::npos && text.find(':') != std::string::npos;
            continue;
        }
        if (text.rfind("  ", 0) != 0) break;
        if (text[2] == ' ') continue; // a continued description
        formats.push_back(text.substr(2, text.find(' ', 2) - 2));
    }
    pclose(help);
    return formats;
}

// The outputs of earlier conversions, which a conversion would otherwise pay to free.
void remove_outputs(const std::filesystem::path& dir)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().filename().string().rfind("tervox-bench-convert-out", 0) == 0)
            std::filesystem::remove(entry.path(), error);
}

// Seconds of one conversion, or a negative number when it failed.
double convert_seconds(const std::string& path, const std::string& format, const std::filesystem::path& output_dir,
                       bool split_jobs)
{
    if (!output_dir.empty()) remove_outputs(output_dir);
    const std::string output =
        output_dir.empty() ? std::string("/dev/null") : (output_dir / ("tervox-bench-convert-out." + format)).string();
    const std::string command = std::string(TERVOX_CONVERT_PATH) + " --quiet " + (split_jobs ? "--split-jobs " : "") +
                                "--format " + format + " '" + path + "' '" + output + "' 2>/dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double s = seconds_since(start);
    return status == 0 ? s : -1;
}

stream_pass read_job_stream(const std::string& path, point_batch& batch)
{
    stream_pass pass;
    qvsstream_handle h = nullptr;
    if (tervox_qvsstream_open(path.c_str(), 0, 0, nullptr, &h) != 0) {
        print_last_error("open");
        pass.failed = true;
        return pass;
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::uint32_t got = 0;
        std::int32_t end_of_frame = 0;
        std::uint16_t job = 0;
        if (tervox_qvsstream_read(h, batch.size(), batch.xyz.data(), batch.attributes.data(), batch.times.data(), &got,
                                  &end_of_frame, &job) != 0) {
            print_last_error("read");
            pass.failed = true;
            break;
        }
        pass.points += got;
        if (got == 0) break;
    }
    pass.seconds = seconds_since(start);
    tervox_qvsstream_close(h);
    return pass;
}

struct scan {
    const char* name;
    std::string path;
    bool jobs;
};

} // namespace

int main(int argc, char** argv)
{
    const double million = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<std::string> formats(argv + std::min(argc, 3), argv + argc);
    if (formats.empty()) formats = listed_formats();
    if (million <= 0 || rounds <= 0 || formats.empty()) {
        std::fprintf(stderr, "usage: run_convert [million_points_per_scan] [rounds] [formats...]\n");
        return 2;
    }
    const auto dir = std::filesystem::temp_directory_path();
    std::vector<scan> scans{{"room scan, 1 job", (dir / "tervox-bench-convert-room.qvs").string(), false},
                            {"packed scan, 3 jobs", (dir / "tervox-bench-convert-jobs.qvs").string(), true}};
    for (const scan& s : scans) {
        tervox_sim::scanner_config config = room_scan(million, 10);
        if (s.jobs) {
            config.jobs = 3;
            config.packed = true;
            config.lines_per_frame = config.lines_per_frame / 3 + 1;
        }
        tervox_sim::simulate_to_file(config, s.path);
    }

    std::error_code error;
    const auto output_dir = std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm") : dir;
    point_batch arrays(100000);
    for (const scan& s : scans) {
        std::vector<double> library, jobs;
        std::map<std::string, std::vector<double>> converted;
        std::map<std::string, std::vector<double>> to_device;
        std::map<std::string, bool> split;
        std::uint64_t points = 0;
        for (int round = 0; round < rounds; ++round) {
            const stream_pass pass = read_point_stream(s.path, arrays);
            if (pass.failed) return 1;
            points = pass.points;
            library.push_back(pass.seconds);
            if (s.jobs) {
                const stream_pass by_job = read_job_stream(s.path, arrays);
                if (by_job.failed || by_job.points != points) return 1;
                jobs.push_back(by_job.seconds);
            }
            for (const std::string& format : formats) {
                double seconds = convert_seconds(s.path, format, output_dir, split[format]);
                if (seconds < 0 && s.jobs && !split[format]) {
                    split[format] = true;
                    seconds = convert_seconds(s.path, format, output_dir, true);
                }
                if (seconds < 0) {
                    std::fprintf(stderr, "tervox-convert to %s failed\n", format.c_str());
                    return 1;
                }
                converted[format].push_back(seconds);
                // A format that goes back over its file cannot write to a device; one
                // file a job has no device to go to either.
                if (split[format]) continue;
                if (const double to_null = convert_seconds(s.path, format, {}, false); to_null >= 0)
                    to_device[format].push_back(to_null);
            }
        }
        const double mpoints = static_cast<double>(points) / 1e6;
        const double library_rate = mpoints / median(library);
        std::printf("%s: %.2f M points, %llu bytes, median of %d rounds\n", s.name, mpoints,
                    static_cast<unsigned long long>(std::filesystem::file_size(s.path)), rounds);
        std::printf("  %-30s %8.2f M points/s\n", "point stream", library_rate);
        if (s.jobs) {
            const double rate = mpoints / median(jobs);
            std::printf("  %-30s %8.2f M points/s  %.2f of the point stream\n", "job stream", rate,
                        rate / library_rate);
        }
        for (const std::string& format : formats) {
            const double rate = mpoints / median(converted[format]);
            const std::string name = "tervox-convert " + format + (split[format] ? " (split)" : "");
            std::printf("  %-30s %8.2f M points/s  %.2f of the point stream", name.c_str(), rate, rate / library_rate);
            if (!to_device[format].empty()) {
                const double device_rate = mpoints / median(to_device[format]);
                std::printf("; to /dev/null %6.2f M points/s  %.2f", device_rate, device_rate / library_rate);
            }
            std::printf("\n");
        }
    }
    std::printf("peak RSS of this process: %ld KiB\n", peak_rss_kib());
    for (const scan& s : scans) std::filesystem::remove(s.path);
    remove_outputs(output_dir);
    return 0;
}
