// Throughput of the kelm client over loopback next to a file read of the same bytes.
// Counters: "MB/s" in decimal megabytes per second of stream bytes delivered.

#include "connection/file_rconnection.h"
#include "connection/kelm_rconnection.h"
#include "kelm_server.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// Drains the same 64 MiB file through a file connection and through a kelm client, whose server
// runs on a second thread of this process. Each iteration makes a new connection and reads until a
// read returns nothing. The bytes that actually arrived are summed over the iterations and turned
// into a rate at the end, so a transfer that stops early is not credited with the full file.
constexpr std::size_t stream_bytes = 64u << 20;
constexpr std::uint32_t read_size = 262144;

// One stream file for the whole run, removed at exit.
class stream_file {
public:
    stream_file()
        : path_(std::filesystem::temp_directory_path() /
                ("tervox-bench-kelm-" + std::to_string(std::random_device{}()) + ".kxt"))
    {
        std::vector<char> bytes(stream_bytes);
        // The cast keeps the low 8 bits. The second term shifts the 256-byte pattern by one every
        // 4099 bytes, so it does not simply repeat.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 4099);
        // The temporary stream closes at the end of this statement, so the file is flushed before
        // anyone opens it.
        std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~stream_file()
    {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

const stream_file& file()
{
    static const stream_file shared;
    return shared;
}

// The buffer must hold at least read_size bytes, because that is what each read asks for whatever
// the vector's size.
std::size_t drain(tessel::basic_rconnection& connection, std::vector<char>& buffer)
{
    std::size_t total = 0;
    while (const auto k = connection.readsome(buffer.data(), read_size)) total += k;
    return total;
}

void report(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    // The library divides by the elapsed time, so bytes must be the total of all iterations: five
    // full passes give 335.5 megabytes.
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

void file_read(benchmark::State& state)
{
    std::vector<char> buffer(read_size);
    std::size_t bytes = 0;
    for (auto _ : state) {
        tessel::file_rconnection connection("file:" + file().path());
        bytes += drain(connection, buffer);
    }
    report(state, bytes);
}

// range(0): chunk size in bytes, 0 for plain encoding.
void kelm_loopback(benchmark::State& state)
{
    tervox_tools::kelm_server_options options;
    options.stream_file = file().path();
    // An argument of 0 still sets a chunk size here; the query in the URI is what asks for plain
    // encoding.
    options.chunk_size = state.range(0) == 0 ? 262144 : static_cast<std::uint32_t>(state.range(0));
    tervox_tools::kelm_server server(options);
    std::thread serving([&] { server.run(); });
    const std::string uri = "kelm://" + server.where() + (state.range(0) == 0 ? "/current?encoding=plain" : "/current");

    std::vector<char> buffer(read_size);
    std::size_t bytes = 0;
    for (auto _ : state) {
        tessel::kelm_rconnection connection(uri, "");
        connection.open();
        bytes += drain(connection, buffer);
        connection.close();
    }
    // Stop comes first, since join waits for run() to return. The thread uses the local server by
    // reference and must be joined before either is destroyed.
    server.stop();
    serving.join();
    report(state, bytes);
}

} // namespace

BENCHMARK(file_read)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
// Real time matters here because the server's work happens on another thread, outside the CPU time
// of the benchmark's own.
BENCHMARK(kelm_loopback)
    ->ArgName("chunk")
    ->Arg(0)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
