/*
 * Cuts the data of several jobs into chunks with headers and gathers them in one output block for
 * the sink. A job's packets collect in its own encoder buffer; drain moves whole chunks from there
 * to output_, and flush moves the short rest as well. output_ is shared by the jobs and goes to
 * the sink once it reaches 65536 bytes or the stream is flushed. The order in which chunks enter
 * output_ is their order in the stream.
 */
#include "simulator/multiplex_stream.h"

#include "wire/chunk_header.h"

#include <algorithm>
#include <stdexcept>

namespace tervox_sim {
namespace {

constexpr std::size_t max_chunk_payload = tessel::largest_chunk_payload;
constexpr std::size_t output_block = 1 << 16;

std::size_t checked_chunk_size(std::size_t n)
{
    if (n == 0 || n > max_chunk_payload)
        throw std::invalid_argument("multiplex_stream: the chunk size must be 1 to 65535 bytes, not " +
                                    std::to_string(n));
    return n;
}

} // namespace

multiplex_stream::multiplex_stream(byte_sink& sink, std::size_t chunk_size)
    : sink_(sink), chunk_size_(checked_chunk_size(chunk_size))
{
    output_.append(multiplex_preamble);
}

multiplex_stream::~multiplex_stream()
{
    // An exception must not leave a destructor. Only buffered data is written here; the end
    // markers come from finish alone.
    try {
        flush();
    } catch (...) {}
}

multiplex_stream::job& multiplex_stream::announce(std::string_view name, std::string_view description)
{
    // highest_id_ is an int so that -1 can mean no id yet and the sum below can't wrap: after
    // 65535 this throws instead of starting again at 0.
    if (highest_id_ >= 0xFFFF) throw std::invalid_argument("multiplex_stream: no chunk id is left above 65535");
    return announce(static_cast<std::uint16_t>(highest_id_ + 1), name, description);
}

multiplex_stream::job& multiplex_stream::announce(std::uint16_t chunk_id, std::string_view name,
                                                  std::string_view description)
{
    for (const auto& j : jobs_)
        if (j->chunk_id() == chunk_id)
            throw std::invalid_argument("multiplex_stream: chunk id " + std::to_string(chunk_id) +
                                        " is already announced");
    std::string text;
    text.reserve(name.size() + 1 + description.size());
    text.append(name).append(1, ',').append(description);
    if (text.size() > max_chunk_payload)
        throw std::invalid_argument("multiplex_stream: the announcement of \"" + std::string(name) +
                                    "\" is longer than 65535 bytes");
    // Emitted before the job exists, because the job's constructor already writes data and the
    // first chunk of an id has to be the announcement.
    emit_chunk(chunk_id, text);
    // A chosen id below the highest leaves it alone: after ids 10 and 3 the next automatic id is
    // 11.
    highest_id_ = std::max<int>(highest_id_, chunk_id);
    // Each job has its own allocation, so the returned reference stays valid as more jobs are
    // announced. The stream owns the job, which must not be used after it.
    jobs_.push_back(std::unique_ptr<job>(new job(*this, chunk_id)));
    return *jobs_.back();
}

void multiplex_stream::write_empty_chunk(std::uint16_t chunk_id) { emit_chunk(chunk_id, {}); }

void multiplex_stream::write_raw_chunk(std::uint16_t chunk_id, std::string_view payload)
{
    if (payload.size() > max_chunk_payload)
        throw std::invalid_argument("multiplex_stream: a chunk holds at most 65535 bytes, not " +
                                    std::to_string(payload.size()));
    emit_chunk(chunk_id, payload);
}

void multiplex_stream::flush()
{
    for (const auto& j : jobs_) j->emit(true);
    if (!output_.empty()) sink_.write(output_);
    output_.clear();
}

void multiplex_stream::finish()
{
    for (const auto& j : jobs_) j->write_end_marker();
    flush();
}

void multiplex_stream::emit_chunk(std::uint16_t chunk_id, std::string_view payload)
{
    // The length field has 16 bits. The cast loses nothing because announcements, raw chunks and
    // chunk_size_ are each checked against 65535 beforehand.
    const auto header = tessel::chunk_header_bytes({static_cast<std::uint16_t>(payload.size()), chunk_id});
    output_.append(header.data(), header.size()).append(payload);
    emit_output_if_full();
}

void multiplex_stream::emit_output_if_full()
{
    if (output_.size() < output_block) return;
    sink_.write(output_);
    output_.clear();
}

multiplex_stream::job::job(multiplex_stream& owner, std::uint16_t chunk_id)
    : packet_encoder(owner.chunk_size_), owner_(owner), chunk_id_(chunk_id)
{
    write_bytes(single_preamble);
}

void multiplex_stream::job::flush()
{
    // This moves the data to the stream's output block only; it may wait there until the block
    // fills or the stream itself is flushed.
    emit(true);
    owner_.emit_output_if_full();
}

void multiplex_stream::job::drain() { emit(false); }

// Whole chunks always; the short remainder too when all is asked for.
void multiplex_stream::job::emit(bool all)
{
    const std::size_t chunk = owner_.chunk_size_;
    std::size_t done = 0;
    const std::string_view bytes = buffered();
    // With chunks of 4096 and 10000 bytes buffered, two full chunks go out and 1808 bytes stay;
    // when all is set, those follow as a third, short chunk. An empty buffer emits nothing, so no
    // chunk of length 0 arises here.
    while (bytes.size() - done >= chunk || (all && done < bytes.size())) {
        const std::size_t n = std::min(chunk, bytes.size() - done);
        owner_.emit_chunk(chunk_id_, bytes.substr(done, n));
        done += n;
    }
    // Done once after the loop, since the view in bytes refers to the buffer until then.
    consume(done);
}

} // namespace tervox_sim
