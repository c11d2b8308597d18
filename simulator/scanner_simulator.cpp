/*
 * Checks a scanner configuration, then plays one or more scan jobs through it into a byte sink.
 * The constructor refuses bad values and builds the mirror, and run() makes a shifted scene for
 * each job and drives the job through preface, lines and end. A single job can go to a plain
 * stream; several share a multiplexed one, line by line. Truth, shots and counts stay in the
 * simulator until the next run, and the functions at the end wrap this for strings and files.
 */
#include "simulator/scanner_simulator.h"

#include "simulator/multiplex_stream.h"
#include "simulator/scan_job.h"
#include "simulator/single_stream.h"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tervox_sim {
namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("scanner_config: " + what); }

// The finite test also refuses NaN and infinity.
bool positive(double v) { return std::isfinite(v) && v > 0; }
bool share(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

// Throws at the first bad value and returns a copy with dependent settings adjusted. The order
// matters: facets and units are checked before later tests divide by them.
scanner_config checked(scanner_config c)
{
    if (c.frames == 0 || c.lines_per_frame == 0 || c.shots_per_line == 0)
        refuse("frames, lines_per_frame and shots_per_line must be at least 1");
    if (c.facets < 1 || c.facets > 4) refuse("facets must be 1 to 4, not " + std::to_string(c.facets));
    const instrument_units& u = c.units;
    if (!positive(u.range_unit) || !positive(u.time_unit) || !positive(u.amplitude_unit))
        refuse("range_unit, time_unit and amplitude_unit must be positive");
    // The product is shots per tick, the inverse of the spacing that timing_of() rounds: 100000 Hz
    // with a 1e-7 s unit gives 0.01, one shot every 100 ticks.
    if (!positive(c.shot_rate_hz) || c.shot_rate_hz * u.time_unit > 1 ||
        c.shot_rate_hz * u.time_unit * 2147483648.0 < 1)
        refuse("shot_rate_hz must allow one shot in 1 to 2^31 time counter ticks");
    if (!positive(c.frame_degrees)) refuse("frame_degrees must be positive");
    // The window reaches window_degrees to each side, so twice that must be less than one facet's
    // turn: with 4 facets, below 45 degrees.
    if (!positive(c.window_degrees) || 2 * c.window_degrees >= 360.0 / c.facets)
        refuse("window_degrees must be positive and below half a facet's turn (" + std::to_string(180.0 / c.facets) +
               " degrees)");
    if (!share(c.timing_jitter) || !share(c.dropout)) refuse("timing_jitter and dropout must be 0 to 1");
    if (c.max_echoes < 1 || c.max_echoes > 15) refuse("max_echoes must be 1 to 15");
    // A power of two keeps the in-facet angle the same whether the count below the
    // facet's offset is read as negative or as wrapped; at most 2^24 fits the packed key.
    if (!std::has_single_bit(u.line_circle_count) || u.line_circle_count > (1u << 24) || u.line_circle_count < 64)
        refuse("line_circle_count must be a power of two from 64 to 16777216, not " +
               std::to_string(u.line_circle_count));
    if (u.frame_circle_count == 0) refuse("frame_circle_count must not be 0");
    // timing_of() divides by this rounded half window, so it must not be 0. With 64 counts a
    // circle, 2.8 degrees rounds to 0 and is refused, while 3 degrees rounds to 1.
    if (std::llround(c.window_degrees / 360.0 * u.line_circle_count) < 1)
        refuse("window_degrees must span at least one line count");
    if (c.time_counter_start >= 4294967295u) refuse("time_counter_start must be below 4294967295");
    // The negated comparisons refuse NaN as well. The upper limit keeps range counts within the
    // signed 32 bits that make_echoes() stores.
    if (!(c.min_range >= 0) || !(c.max_range > c.min_range) || c.max_range / u.range_unit >= 2147483647.0)
        refuse(
            "min_range and max_range must satisfy 0 <= min_range < max_range, with max_range below 2^31 range units");
    if (c.jobs < 1) refuse("jobs must be at least 1");
    if (c.chunk_size < 1 || c.chunk_size > 65535)
        refuse("chunk_size must be 1 to 65535, not " + std::to_string(c.chunk_size));
    // This is the last job's id. The product is taken in 64 bits so that it cannot wrap, and jobs
    // is already known to be at least 1. Two jobs with a step of 65535 pass, with ids 0 and 65535.
    if (c.chunk_id_step < 1 || static_cast<std::uint64_t>(c.jobs - 1) * c.chunk_id_step > 65535)
        refuse("chunk ids (jobs - 1) * chunk_id_step must stay below 65536");
    // The same moduli as in write_pulse(). With no reference the day limit applies, which also
    // suits the time_of_day that all_types may choose below.
    const std::uint32_t modulus = c.pps == pps_reference::time_of_week ? 604800000u : 86400000u;
    if (c.pps_first_reference_ms >= modulus)
        refuse("pps_first_reference_ms must be below one day (or week) in milliseconds");
    if (!(c.pps_first_pulse_seconds >= 0) || !std::isfinite(c.pps_first_pulse_seconds))
        refuse("pps_first_pulse_seconds must be 0 or more");
    if (!std::isfinite(c.clock_drift_ppm) || std::fabs(c.clock_drift_ppm) > 1000)
        refuse("clock_drift_ppm must be within 1000");
    // The whole scan in ticks must stay exact in a double (and far inside 64 bits).
    const double window_ticks = std::max(1u, c.shots_per_line - 1) / (c.shot_rate_hz * u.time_unit);
    // With one facet a line lasts the window's ticks times 180 / window_degrees; more facets
    // shorten it, so this is the longest case. A 30 degree window of 100000 ticks gives 600000
    // ticks a line.
    const double scan_ticks = window_ticks * 180.0 / c.window_degrees * c.lines_per_frame * c.frames;
    if (!(scan_ticks < 9007199254740992.0)) refuse("the scan would last longer than 2^53 time counter ticks");
    // Without this, run() would take the single stream branch and write only job 0.
    if (c.jobs > 1) c.multiplexed = true;
    // write_every_other_type() leaves the PPS types to real pulses, and those are written only
    // when there is a reference.
    if (c.all_types && c.pps == pps_reference::none) c.pps = pps_reference::time_of_day;
    return c;
}

scene base_scene(scene_kind k)
{
    switch (k) {
    case scene_kind::spheres:
        return scene::spheres();
    case scene_kind::empty:
        return scene::empty();
    default:
        return scene::room();
    }
}

} // namespace

// mirror_ is built from the checked config_, so config_ must be declared before it in the class.
scanner_simulator::scanner_simulator(const scanner_config& config)
    : config_(checked(config)), mirror_(polygon_mirror(config_.facets, config_.units))
{}

scanner_simulator::~scanner_simulator() = default;

scene scanner_simulator::job_scene(unsigned job) const
{
    // Each job's scanner stands somewhere else in the same scene.
    const vec3 shift{-0.6 * std::sin(1.3 * job), -0.5 * std::sin(0.7 * job), 0};
    // A custom scene takes precedence over the scene kind. The scene moves instead of the scanner:
    // job 0 has no shift, job 1 about -0.58 in x and -0.32 in y.
    return (config_.custom_scene ? *config_.custom_scene : base_scene(config_.scene)).translated(shift);
}

std::string scanner_simulator::job_name(unsigned job) const { return "scan" + std::to_string(job + 1); }

void scanner_simulator::run(byte_sink& sink)
{
    const unsigned jobs = config_.jobs;
    // The outer vectors get their full size now because jobs are given pointers to their elements;
    // resizing them during the run would leave those pointers dangling.
    truth_.assign(jobs, {});
    shots_.assign(jobs, {});
    shot_count_ = echo_count_ = 0;
    const std::uint64_t shots_per_job =
        std::uint64_t{config_.frames} * config_.lines_per_frame * config_.shots_per_line;
    std::vector<scene> scenes;
    for (unsigned j = 0; j < jobs; ++j) {
        scenes.push_back(job_scene(j));
        // About one target a shot in the scenes given; the vector grows when there are more.
        if (config_.record_truth)
            truth_[j].reserve(
                static_cast<std::size_t>(std::min<std::uint64_t>(shots_per_job + shots_per_job / 8, 1u << 26)));
        // The cap of 2^26 entries limits only the memory set aside in advance, not how much can be
        // recorded.
        if (config_.record_shots)
            shots_[j].reserve(static_cast<std::size_t>(std::min<std::uint64_t>(shots_per_job, 1u << 26)));
    }
    // Job 0 uses the configured seed itself. The multiplier is odd, so no two jobs get the same
    // seed.
    auto make_job = [&](unsigned j, packet_encoder& out) {
        return std::make_unique<scan_job>(config_, mirror_, scenes[j], config_.seed + 0x9E3779B97F4A7C15ull * j, j, out,
                                          config_.record_truth ? &truth_[j] : nullptr,
                                          config_.record_shots ? &shots_[j] : nullptr);
    };
    auto count = [&](const scan_job& job) {
        shot_count_ += job.shot_count();
        echo_count_ += job.echo_count();
    };

    if (!config_.multiplexed) {
        single_stream stream(sink);
        auto job = make_job(0, stream);
        job->write_preface();
        while (!job->finished()) job->write_line();
        job->write_end();
        stream.finish();
        count(*job);
        return;
    }
    multiplex_stream mux(sink, config_.chunk_size);
    // Holds pointers to what announce() returns, so those objects must stay in place while further
    // jobs are announced. All jobs are announced before any preface is written.
    std::vector<multiplex_stream::job*> encoders;
    std::vector<std::unique_ptr<scan_job>> scans;
    for (unsigned j = 0; j < jobs; ++j) {
        const std::string description = "simulated scan " + std::to_string(j + 1) + " of " + std::to_string(jobs);
        encoders.push_back(
            &mux.announce(static_cast<std::uint16_t>(j * config_.chunk_id_step), job_name(j), description));
        scans.push_back(make_job(j, *encoders.back()));
    }
    for (auto& s : scans) s->write_preface();
    // The jobs take turns line by line, so their chunks interleave.
    for (unsigned line = 1; !scans.front()->finished(); ++line) {
        // The first job decides when the loop ends, which relies on all jobs having the same
        // number of lines, as they share one configuration.
        for (unsigned j = 0; j < jobs; ++j) {
            scans[j]->write_line();
            if (config_.empty_chunk_every != 0 && line % config_.empty_chunk_every == 0)
                mux.write_empty_chunk(encoders[j]->chunk_id());
        }
    }
    for (auto& s : scans) {
        s->write_end();
        count(*s);
    }
    mux.finish();
}

// The simulator is discarded on return, so recording truth or shots would only cost memory.
std::string simulate_to_string(const scanner_config& config)
{
    scanner_config c = config;
    c.record_truth = false;
    c.record_shots = false;
    std::string bytes;
    string_sink sink(bytes);
    scanner_simulator(c).run(sink);
    return bytes;
}

std::unique_ptr<scanner_simulator> simulate_to_file_with_truth(const scanner_config& config, const std::string& path)
{
    // Made before the sink, so a refused configuration throws first. The recording settings stay
    // as given: the returned simulator holds truth only if record_truth was set.
    auto simulator = std::make_unique<scanner_simulator>(config);
    file_sink sink(path);
    simulator->run(sink);
    sink.close();
    return simulator;
}

void simulate_to_file(const scanner_config& config, const std::string& path)
{
    scanner_config c = config;
    c.record_truth = false;
    c.record_shots = false;
    file_sink sink(path);
    scanner_simulator(c).run(sink);
    sink.close();
}

} // namespace tervox_sim
