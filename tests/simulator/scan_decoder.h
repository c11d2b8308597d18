/*
 * Turns packets back into flat lists that a test can compare by index. read() dispatches one
 * packet at a time; on_packet records its type, and the typed callbacks append shots, echoes,
 * pulses and waveforms. Echoes and waveform data join the latest shot or header, so the order of
 * the stream decides where they belong. Nothing is cleared between calls to read(), so a new
 * stream needs a new decoder.
 */
#pragma once
// Reads a simulated stream back through the library's dispatcher and packed-packet
// expander and keeps what it carries, in order: shots with their echoes, pulses,
// waveform packets and how often each packet type came. The tests hold this
// against the simulator's truth.

#include "packets/compressed_packets.h"
#include "stream_reader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim_test {

struct decoded_echo {
    std::int32_t range = 0;
    std::uint16_t amplitude = 0;
    // Stays empty for the laser_echo kinds, whose callbacks pass nullopt; on_echo alone fills it.
    std::optional<std::int16_t> reflectance;
    std::uint16_t echo_flags = 0;
    std::int32_t deviation = 0;
    unsigned type = 0;
};

struct decoded_shot {
    std::uint32_t systime = 0, line_angle = 0, frame_angle = 0;
    std::optional<std::uint16_t> radiation;
    std::vector<decoded_echo> echoes;
};

struct decoded_pulse {
    std::uint32_t systime = 0, reftime = 0;
};

struct decoded_waveform {
    std::uint32_t systime = 0;
    std::vector<unsigned> channels; // of the data blocks that followed the header
};

class scan_decoder : public tessel::compressed_packets {
public:
    std::vector<decoded_shot> shots;
    std::vector<decoded_pulse> pulses;
    std::vector<decoded_waveform> waveforms;
    std::vector<std::uint32_t> fullwave_samples; // sample count of each wfm_dg_lp
    std::vector<unsigned> order; // type of every packet, in stream order
    std::array<unsigned, tessel::type_count> count{};
    unsigned stray_echoes = 0; // echoes before any shot

    void read(const std::vector<packet>& packets)
    {
        // Each packet is copied, so whatever dispatching does to the words leaves the caller's
        // list as it was.
        for (auto p : packets) {
            first_offer_ = true;
            dispatch(p.data(), p.data() + p.size());
        }
    }

    void on_packet(std::uint32_t id, std::uint32_t version) override
    {
        // Further calls for the same packet are ignored, so count and order describe the packets
        // as they stand in the stream, not what is expanded from them.
        if (!first_offer_) return;
        first_offer_ = false;
        const unsigned t = tessel::type_index_of(id, version);
        ++count[t];
        order.push_back(t);
    }

    // The two angle callbacks just store their angle; on_laser_shot builds the shot from both, so
    // they must run before it.
    void on_laser_shot_2angles(const tessel::laser_shot_2angles& p) override { frame_ = p.frame_angle(); }
    void on_laser_shot_1angle(const tessel::laser_shot_1angle& p) override { line_ = p.line_angle(); }
    void on_laser_shot(const tessel::laser_shot& p) override
    {
        shots.push_back({p.systime(), line_, frame_, std::nullopt, {}});
    }
    void on_laser_shot_2angles_rad(const tessel::laser_shot_2angles_rad& p) override
    {
        // This packet holds both angles itself, so line_ and frame_ are neither read nor changed.
        shots.push_back({p.systime(), p.line_angle(), p.frame_angle(), p.radiation(), {}});
    }
    void on_echo(const tessel::echo& p) override
    {
        add({p.range(), p.amplitude(), p.reflectance(), p.echo_flags(), p.deviation(), tessel::type::echo});
    }
    void on_laser_echo(const tessel::laser_echo& p) override
    {
        add({p.range(), p.amplitude(), std::nullopt, 0, 0, tessel::type::laser_echo});
    }
    void on_laser_echo_qual(const tessel::laser_echo_qual& p) override
    {
        add({p.range(), p.amplitude(), std::nullopt, p.echo_flags(), p.deviation(), tessel::type::laser_echo_qual});
        // on_laser_echo adds an echo too, so this packet must not reach it as well.
        try_older_versions = false;
    }
    void on_laser_echo_sw(const tessel::laser_echo_sw& p) override
    {
        add({p.range(), p.amplitude(), std::nullopt, 0, 0, tessel::type::laser_echo_sw});
    }
    void on_pps_sync(const tessel::pps_sync& p) override { pulses.push_back({p.systime(), p.reftime()}); }
    void on_sbl_dg_header(const tessel::sbl_dg_header& p) override { waveforms.push_back({p.systime(), {}}); }
    void on_sbl_dg_data(const tessel::sbl_dg_data& p) override
    {
        // Data before the first header is ignored.
        if (!waveforms.empty()) waveforms.back().channels.push_back(p.channel());
    }
    void on_wfm_dg_lp(const tessel::wfm_dg_lp& p) override
    {
        fullwave_samples.push_back(static_cast<std::uint32_t>(p.samples().size()));
    }

private:
    void add(const decoded_echo& e)
    {
        if (shots.empty())
            ++stray_echoes;
        else
            shots.back().echoes.push_back(e);
    }

    bool first_offer_ = false;
    std::uint32_t line_ = 0, frame_ = 0;
};

} // namespace sim_test
