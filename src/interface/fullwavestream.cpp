/*
 * Pulls packets from a kxt decoder into the handler and counts a record each time the handler has
 * raised record_ready. The constructor fetches the first packet, so read() handles the one in hand
 * before it fetches the next.
 */
#include "interface/fullwavestream.h"

#include "connection/create_rconnection.h"
#include "interface/packet_in_hand.h"
#include "interface/stop_request.h"

namespace tessel {

namespace {
// The decoder's buffer: 1024 words, of which 340 are headroom behind the ring.
constexpr std::uint32_t decoder_words = 1024;
constexpr std::uint32_t decoder_headroom_words = 340;
} // namespace

fullwavestream::fullwavestream(const std::string& uri)
{
    connection_ = std::shared_ptr<basic_rconnection>(create_rconnection(uri, std::string()));
    connection_->open();
    decoder_ = std::make_shared<decoder_kxtmarker>(connection_, decoder_words, decoder_headroom_words, true);
    decoder_->get(current_);
    trafo_ = std::make_shared<fullwave_trafo>();
}

fullwavestream::~fullwavestream()
{
    trafo_.reset();
    decoder_.reset();
    connection_.reset();
}

std::uint32_t fullwavestream::read(std::uint32_t want)
{
    std::uint32_t n = 0;
    // Without this, n would already be 1 at its first test against a want of 0, and the loop would
    // run to the end of the input.
    if (want == 0) return 0;
    for (;;) {
        while (!decoder_->end_reported() && !trafo_->record_ready) {
            const packet_range packet = take_packet(current_);
            // The cut flag is read before get() moves the decoder on.
            trafo_->dispatch(packet.begin(), packet.end(), decoder_->cut_by_end_of_input());
            decoder_->get(current_);
        }
        // Tested before the end of input, so a record completed by the last packet still counts.
        if (trafo_->record_ready) {
            ++n;
            trafo_->record_ready = false;
        }
        if (n == want || decoder_->end_reported()) return n;
    }
}

void fullwavestream::cancel() { request_stop(*connection_, cancel_requested_); }

void fullwavestream::close() noexcept
{
    try {
        connection_->close();
    } catch (...) {}
}

} // namespace tessel
