// Decoding speed of both framings from a stream file in the page cache, next to
// the speed of reading the same file without decoding it.
//
// The file (256 MiB of packets of 20 to 200 plain data words) is written once into
// the temporary folder and removed at exit. Every figure is bytes of the file per second.

#include "connection/file_rconnection.h"
#include "framing/decoder_kxtmarker.h"
#include "framing/decoder_qvsmarker.h"
#include "simulator/stream_encoding.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds two large stream files on first use and times how fast they can be read and decoded. Each
// timed iteration opens a fresh connection, hands it to a fresh decoder and pulls packets until
// the decoder reports the end, so one iteration consumes one whole stream. The plain reads, the
// qvs decoder and the kxt decoder share the single-layout file, which makes their figures directly
// comparable. The in-memory variants replay that file's bytes through a connection that copies
// from a string. Rates come from the iteration count times the stream size, not from what the
// decoders return.
constexpr std::size_t file_bytes = std::size_t{256} << 20;

// A temporary stream file, removed when the program ends.
class stream_file {
public:
    // Single-layout packets (also a kxt stream), or the same data cut into chunks of jobs.
    explicit stream_file(bool multiplexed)
    {
        // The random number keeps two runs at the same time from writing to one path.
        path_ = (std::filesystem::temp_directory_path() /
                 ("tervox-bench-framing-" + std::to_string(std::random_device{}()) + (multiplexed ? ".mux" : ".qvs")))
                    .string();
        write(multiplexed);
    }
    ~stream_file()
    {
        std::error_code ignored;
        // This overload reports a failure through the error code. A throwing one could end the
        // program from inside the destructor.
        std::filesystem::remove(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::size_t size() const { return size_; }

private:
    // Packets of one substream until it holds about n bytes.
    static std::string packets(std::size_t n, std::mt19937& random)
    {
        // The preamble counts towards n. The loop adds whole packets, so the result can run past n
        // by part of the last one.
        std::string bytes(tervox_sim::single_preamble);
        std::vector<tervox_sim::word> packet;
        while (bytes.size() < n) {
            // The remainder is 0 to 252, so start words run from 0xFFFFFF01 to 0xFFFFFFFD and
            // never take the two highest values.
            packet.assign(1, 0xFFFFFF01u + random() % 253);
            // 20 to 200 words, counting the start word already in the packet. The data words stay
            // below 0xFFFFFF00, so none of them can equal a start word.
            const std::size_t length = 20 + random() % 181;
            while (packet.size() < length) packet.push_back(random() % 0xFFFFFF00u);
            tervox_sim::append_escaped(bytes, packet);
        }
        return bytes;
    }

    // Writes the payload length and then the id, both low byte first, followed by the payload. The
    // length leaves out the 4 header bytes: 4000 bytes for id 1 give A0 0F 01 00. A payload must
    // stay below 65536 bytes, since the cast would cut off the rest.
    static void append_chunk(std::string& out, std::uint16_t id, std::string_view payload)
    {
        const auto length = static_cast<std::uint16_t>(payload.size());
        const char header[4] = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                                static_cast<char>(id & 0xFF), static_cast<char>(id >> 8)};
        out.append(header, 4);
        out.append(payload);
    }

    void write(bool multiplexed)
    {
        // The fixed seed gives the same packets on every run, so figures from different runs can
        // be compared.
        std::mt19937 random(20260119);
        std::string bytes;
        if (!multiplexed) {
            bytes = packets(file_bytes, random);
        } else {
            // Two jobs in chunks of 4000 bytes, alternating.
            const std::string a = packets(file_bytes / 2, random), b = packets(file_bytes / 2, random);
            bytes = std::string(tervox_sim::multiplex_preamble);
            append_chunk(bytes, 1, "east,first job");
            append_chunk(bytes, 2, "west,second job");
            // The two substreams may differ in length, because each ends on a whole packet. The
            // loop therefore runs until both are used up, and each append has its own test: substr
            // throws when its start lies past the end. The last chunk of a job may be shorter than
            // 4000 bytes.
            for (std::size_t at = 0; at < a.size() || at < b.size(); at += 4000) {
                if (at < a.size()) append_chunk(bytes, 1, std::string_view(a).substr(at, 4000));
                if (at < b.size()) append_chunk(bytes, 2, std::string_view(b).substr(at, 4000));
            }
        }
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        // The result of fclose is tested too, because buffered bytes may fail to reach the file
        // only at that point.
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
            throw std::runtime_error("cannot write " + path_);
        // Includes preambles and chunk headers, since the rates count bytes of the file and not of
        // packets.
        size_ = bytes.size();
    }

    std::string path_;
    std::size_t size_ = 0;
};

const stream_file& single_file()
{
    // Built on the first call and reused when the library runs a benchmark function again with
    // more iterations. Callers fetch it before their timed loop, so writing the file is not
    // measured.
    static const stream_file file(false);
    return file;
}

const stream_file& multiplexed_file()
{
    static const stream_file file(true);
    return file;
}

// Called inside the timed loops, so the cost of opening is part of the figures. A new connection
// starts again at the first byte.
std::shared_ptr<tessel::file_rconnection> open(const stream_file& file)
{
    auto connection = std::make_shared<tessel::file_rconnection>("file:" + file.path());
    connection->open();
    return connection;
}

// The same bytes from memory: what the decoders cost without the file system.
class memory_rconnection final : public tessel::basic_rconnection {
public:
    explicit memory_rconnection(const std::string& bytes) : bytes_(bytes) {}
    std::uint32_t readsome(char* buffer, std::uint32_t n) override
    {
        const auto k = static_cast<std::uint32_t>(std::min<std::size_t>(n, bytes_.size() - offset_));
        // The end is flagged by the read that finds nothing left, not by the one that delivers the
        // last bytes. With 10 bytes left, a request for 16 returns 10, and the next one returns 0
        // and sets eof. A request for 0 bytes says nothing about the end.
        if (k == 0 && n != 0) eof = true;
        std::memcpy(buffer, bytes_.data() + offset_, k);
        offset_ += k;
        position += k;
        gcount = k;
        return k;
    }

private:
    // Held by reference so that no iteration copies the whole stream. The string must outlive the
    // connection, which the static in single_bytes() does.
    const std::string& bytes_;
    std::size_t offset_ = 0;
};

const std::string& single_bytes()
{
    // Read back from the single-layout file, so the memory and file benchmarks decode identical
    // bytes.
    static const std::string bytes = [] {
        std::ifstream in(single_file().path(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void count_bytes(benchmark::State& state, const stream_file& file)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// The file connection alone, read in the pieces the qvs decoder asks for.
void plain_read(benchmark::State& state)
{
    const auto& file = single_file();
    std::vector<char> buffer(tessel::decoder_qvsmarker::input_capacity);
    for (auto _ : state) {
        auto connection = open(file);
        std::uint64_t total = 0;
        while (const auto n = connection->readsome(buffer.data(), static_cast<std::uint32_t>(buffer.size())))
            total += n;
        benchmark::DoNotOptimize(total);
    }
    count_bytes(state, file);
}

// The C library's buffered read of the same file in blocks of 1 MiB.
void plain_fread(benchmark::State& state)
{
    const auto& file = single_file();
    std::vector<char> buffer(std::size_t{1} << 20);
    for (auto _ : state) {
        std::FILE* f = std::fopen(file.path().c_str(), "rb");
        std::uint64_t total = 0;
        while (const auto n = std::fread(buffer.data(), 1, buffer.size(), f)) total += n;
        std::fclose(f);
        benchmark::DoNotOptimize(total);
    }
    count_bytes(state, file);
}

// Works for both decoders, as it needs just get() and end_reported(). The end shows only after a
// get() has run into it, so each range is tested before its size is added and the last call's
// range is not counted.
template <class Decoder>
std::uint64_t decode_all(Decoder& decoder)
{
    std::uint64_t words = 0;
    tessel::packet_range p;
    for (decoder.get(p); !decoder.end_reported(); decoder.get(p)) words += p.size();
    return words;
}

void qvs_single(benchmark::State& state)
{
    const auto& file = single_file();
    for (auto _ : state) {
        tessel::decoder_qvsmarker decoder(open(file));
        benchmark::DoNotOptimize(decode_all(decoder));
    }
    count_bytes(state, file);
}

void qvs_multiplexed(benchmark::State& state)
{
    const auto& file = multiplexed_file();
    for (auto _ : state) {
        tessel::decoder_qvsmarker decoder(open(file));
        benchmark::DoNotOptimize(decode_all(decoder));
    }
    count_bytes(state, file);
}

void kxt(benchmark::State& state)
{
    const auto& file = single_file();
    for (auto _ : state) {
        // Same arguments as in kxt_from_memory, so those two differ in their connection alone.
        tessel::decoder_kxtmarker decoder(open(file), 1024, 340, true);
        benchmark::DoNotOptimize(decode_all(decoder));
    }
    count_bytes(state, file);
}

void qvs_from_memory(benchmark::State& state)
{
    const auto& bytes = single_bytes();
    for (auto _ : state) {
        // The connection has no rewind, so each iteration needs a new one with its offset at 0.
        tessel::decoder_qvsmarker decoder(std::make_shared<memory_rconnection>(bytes));
        benchmark::DoNotOptimize(decode_all(decoder));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void kxt_from_memory(benchmark::State& state)
{
    const auto& bytes = single_bytes();
    for (auto _ : state) {
        tessel::decoder_kxtmarker decoder(std::make_shared<memory_rconnection>(bytes), 1024, 340, true);
        benchmark::DoNotOptimize(decode_all(decoder));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Real time makes the rates include time spent waiting for the file, which CPU time would leave
// out.
BENCHMARK(plain_fread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(plain_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(qvs_single)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(qvs_multiplexed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kxt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(qvs_from_memory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kxt_from_memory)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
