#pragma once
// A deterministic model of a laser scanner scanning a scene, writing the stream that
// the instrument would send together with the ground truth of every point.
//
//   tervox_sim::scanner_config config;        // defaults: a small scan of a room
//   config.frames = 2;
//   tervox_sim::scanner_simulator sim(config);
//   std::string bytes;
//   tervox_sim::string_sink sink(bytes);
//   sim.run(sink);
//   for (const tervox_sim::truth_point& p : sim.truth()) ...
//
// The stream of one job: a header packet (defining short ids), units_1,
// device_geometry, then meas_start; per frame frame_start_up, per line
// line_start_up, the shots of the line each followed by its echoes, line_stop;
// frame_stop; finally meas_stop and the end marker. Optional parts: pps_sync
// packets at each pulse, waveform blocks (sbl_dg_parameters once; per shot one
// sbl_dg_header whose systime is the shot's, then an sbl_dg_data block for the
// outgoing pulse and one per echo; see waveform_writer.h), full-waveform records
// (range_calc once, a wfm_dg_lp before every shot), housekeeping packets at each
// frame start, and one packet of every other catalogue type before the scan. In
// the packed form a batch of shots is written as its waveform packets, then its
// echoes, then its shots.
//
// The scan: the mirror turns at a constant rate; the laser fires at evenly spaced
// line counts inside each facet's window (so the line count steps evenly and the
// time counter jitters by a tick now and then); the frame angle turns with time.
// Each shot's beam is ray-cast into the scene; a partly transparent surface returns
// an echo and lets the beam go on; beams through openings return nothing, and a
// few shots drop out. Ranges are rounded to the range unit.
//
// Ground truth (truth()): one record per target in the order in which the
// library's point cloud reports targets: shots in stream order, the echoes of a
// shot in echo order. With laser_shot_2angles_rad shots the point cloud also
// reports a "none" target for a shot without echoes that another shot of the same
// line follows: 0.35 m along that shot's beam, at its time, echo position 4, with
// the following shot's radiation as temperature. (Targets of echoes carry no
// temperature: the point cloud starts every shot with none.) Point coordinates are
// where the beam, at the range that the echo packet carries, ends: the beam comes
// from the simulator's own geometry (instrument.h), independent of the library.
//
// One configuration gives one stream: the per-shot arithmetic is plain IEEE
// double arithmetic (synthetic waveform samples use the platform's exp).

#include "simulator/byte_sink.h"
#include "simulator/instrument.h"
#include "simulator/scene.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tervox_sim {

enum class echo_kind : std::uint8_t { echo, laser_echo, laser_echo_qual, laser_echo_sw };
enum class shot_kind : std::uint8_t { laser_shot_2angles, laser_shot_2angles_rad };
enum class pps_reference : std::uint8_t { none, time_of_day, time_of_week };
enum class scene_kind : std::uint8_t { room, spheres, empty };

struct scanner_config {
    std::uint64_t seed = 1;

    // Scan pattern.
    unsigned frames = 3;
    unsigned lines_per_frame = 110;
    unsigned shots_per_line = 320;
    double shot_rate_hz = 300e3; // rounded to whole time counter ticks per shot
    unsigned facets = 4; // 1 to 4
    double frame_degrees = 360; // frame rotation during one frame
    double window_degrees = 40; // mirror turn either side of a facet's middle that is fired at
    double timing_jitter = 1.0 / 16; // share of shots fired one tick early or late
    double dropout = 0.005; // share of shots without any echo
    unsigned max_echoes = 4; // 1 to 15
    double min_range = 0.3; // metres; nearer surfaces return nothing
    double max_range = 300;

    instrument_units units; // line_circle_count must be a power of two
    std::uint32_t time_counter_start = 0; // below 4294967295; the counter wraps modulo 4294967295

    // Packets.
    echo_kind echoes = echo_kind::echo;
    shot_kind shots = shot_kind::laser_shot_2angles;
    // Shots and echoes as packed key and frame packets (plain or with radiation as
    // `shots` says); the packed echoes reach the library as echo packets, so
    // `echoes` is not used then.
    bool packed = false;
    bool short_ids = true; // frequent packets with short-id headers
    bool waveforms = false; // sbl_dg packets
    bool fullwave = false; // range_calc and a wfm_dg_lp per shot
    bool housekeeping = false; // hk packets at each frame start
    // One packet of every catalogue type the scan does not make otherwise, placed
    // where it changes nothing the library reports. The library refuses the two
    // packed shot kinds in one stream, so only the packed kind of `shots` is added.
    // Pulses are real ones: the first is a pps_sync_ext, PPS is switched on (time of
    // day) when `pps` is none, and a stream that ends before the second pulse gets
    // it just before meas_stop.
    bool all_types = false;
    pps_reference pps = pps_reference::none;
    double pps_first_pulse_seconds = 0.2; // after the start of the stream
    std::uint32_t pps_first_reference_ms = 43200000; // reference time of the first pulse
    double clock_drift_ppm = 0; // the counter runs this much fast against the reference

    scene_kind scene = scene_kind::room;
    std::shared_ptr<const tervox_sim::scene> custom_scene; // used instead of `scene` when set

    // Stream framing.
    unsigned jobs = 1; // more than one needs the multiplexed layout
    bool multiplexed = false; // forced by jobs > 1
    std::size_t chunk_size = 4096;
    unsigned chunk_id_step = 1; // chunk ids 0, step, 2 step, ... (skipped ids)
    unsigned empty_chunk_every = 0; // a zero-length chunk after every n lines; 0 never

    // Ground truth to keep.
    bool record_truth = true;
    bool record_shots = false;
};

// One target as the library's point cloud reports it.
struct truth_point {
    double x = 0, y = 0, z = 0; // metres, scanner coordinates
    float amplitude = 0;
    float reflectance = 0; // NaN for laser_echo and laser_echo_qual, 0 for laser_echo_sw
    float deviation = 0;
    float temperature = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t facet = 0;
    std::uint32_t echo_position = 0; // 0 single, 1 first, 2 interior, 3 last, 4 none
    std::uint16_t flags = 0; // the point's flag bits, read without PPS synchronisation
    std::uint16_t echo_flags = 0; // as the echo packet carries them
    std::uint32_t surface = 0; // index of the scene surface hit (none targets: 0)
    double time_seconds = 0; // internal time of the shot
    // The reference clock's time of the shot once two pulses have passed (NaN
    // before); it counts on past midnight or the week's end, as the reader's PPS
    // time does, and agrees with it to within a time counter tick.
    double reference_seconds = std::numeric_limits<double>::quiet_NaN();
    std::uint32_t frame = 0;
    std::uint64_t shot = 0; // shot number in the job, from 0
};

// One shot, for checks that follow beams (waveform records carry them).
struct truth_shot {
    std::uint32_t systime = 0, line_count = 0, frame_count = 0;
    std::uint16_t radiation = 0;
    std::uint32_t echo_count = 0;
    std::uint32_t facet = 0;
    double time_seconds = 0;
    vec3 origin, direction;
    std::uint32_t frame = 0, line = 0; // line within the job, from 0
};

class scanner_simulator {
public:
    // Checks the configuration: a bad one throws std::invalid_argument saying what is wrong.
    explicit scanner_simulator(const scanner_config& config);
    ~scanner_simulator();

    // Writes the whole stream (single or multiplexed layout) to the sink. Each call
    // writes the same stream again and replaces the truth.
    void run(byte_sink& sink);

    const scanner_config& config() const { return config_; }
    // The units and geometry that the stream announces.
    const instrument_units& units() const { return config_.units; }
    const mirror_geometry& mirror() const { return mirror_; }
    // The scene as job j sees it (jobs stand at different places).
    scene job_scene(unsigned job) const;
    // The job's name and description as the multiplexed stream announces them.
    std::string job_name(unsigned job) const;

    const std::vector<truth_point>& truth(unsigned job = 0) const { return truth_.at(job); }
    const std::vector<truth_shot>& shots(unsigned job = 0) const { return shots_.at(job); }
    std::uint64_t shot_count() const { return shot_count_; }
    std::uint64_t echo_count() const { return echo_count_; }

private:
    scanner_config config_;
    mirror_geometry mirror_;
    std::vector<std::vector<truth_point>> truth_;
    std::vector<std::vector<truth_shot>> shots_;
    std::uint64_t shot_count_ = 0;
    std::uint64_t echo_count_ = 0;
};

// The stream of a configuration, in memory or in a new file.
std::string simulate_to_string(const scanner_config& config);
void simulate_to_file(const scanner_config& config, const std::string& path);
// The stream in a new file, with the simulator that wrote it kept for its truth.
std::unique_ptr<scanner_simulator> simulate_to_file_with_truth(const scanner_config& config, const std::string& path);

} // namespace tervox_sim
