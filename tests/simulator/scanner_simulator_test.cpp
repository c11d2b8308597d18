/*
 * Runs the scanner simulator into a string, decodes the bytes again and compares the result with
 * the truth the simulator kept. Most tests take small_scan, change a few settings, call simulate
 * and then read the stream through decode_single or read_multiplexed. The simulator object is kept
 * beside its bytes because truth, shots, scenes and mirror are asked for after the run. Other
 * tests check the beam geometry by hand, the refusal of bad settings and the CSV form of the
 * truth. Exact comparisons rely on a run being repeatable for a given seed.
 */
#include "simulator/scanner_simulator.h"

#include "scan_decoder.h"
#include "simulator/truth_csv.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace tervox_sim;
namespace type = tessel::type;

namespace {

// Gives 2 * 12 * 80 = 1920 shots per job, few enough to compare one by one. record_shots is set
// because many tests walk shots() next to the decoded packets.
scanner_config small_scan()
{
    scanner_config c;
    c.frames = 2;
    c.lines_per_frame = 12;
    c.shots_per_line = 80;
    c.record_shots = true;
    return c;
}

// Holding the simulator by pointer lets the pair be returned and moved without asking anything of
// the simulator's own copy or move.
struct simulated {
    std::unique_ptr<scanner_simulator> sim;
    std::string bytes;
};

simulated simulate(const scanner_config& c)
{
    simulated s{std::make_unique<scanner_simulator>(c), {}};
    string_sink sink(s.bytes);
    s.sim->run(sink);
    return s;
}

sim_test::scan_decoder decode_single(const std::string& bytes)
{
    sim_test::scan_decoder d;
    d.read(sim_test::read_single(bytes));
    return d;
}

// NaN compares unequal to itself, so two missing values need this extra case to count as the same.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

} // namespace

TEST(ScannerSimulator, TheSameSeedGivesTheSameStreamAndTruth)
{
    scanner_config c = small_scan();
    const simulated a = simulate(c);
    const simulated b = simulate(c);
    EXPECT_EQ(a.bytes, b.bytes);
    ASSERT_EQ(a.sim->truth().size(), b.sim->truth().size());
    for (std::size_t i = 0; i < a.sim->truth().size(); ++i) {
        EXPECT_EQ(a.sim->truth()[i].x, b.sim->truth()[i].x);
        EXPECT_EQ(a.sim->truth()[i].time_seconds, b.sim->truth()[i].time_seconds);
    }
    // Running again replaces the truth with the same.
    std::string again;
    string_sink sink(again);
    // A second run on the same object must start over from the seed; random state or truth carried
    // over from the first run would change the bytes or the size.
    a.sim->run(sink);
    EXPECT_EQ(again, a.bytes);
    EXPECT_EQ(a.sim->truth().size(), b.sim->truth().size());

    c.seed = 2;
    EXPECT_NE(simulate(c).bytes, a.bytes);
    // The two convenience functions must give the same bytes as a simulator run by hand.
    EXPECT_EQ(simulate_to_string(small_scan()), a.bytes);
    tervox_test::temp_dir dir;
    simulate_to_file(small_scan(), dir.file("scan.qvs"));
    EXPECT_EQ(tervox_test::read_file(dir.file("scan.qvs")), a.bytes);
}

TEST(ScannerSimulator, EveryPointLiesOnTheSurfaceItsBeamMet)
{
    for (const scene_kind world : {scene_kind::room, scene_kind::spheres}) {
        for (unsigned facets = 1; facets <= 4; ++facets) {
            scanner_config c = small_scan();
            c.scene = world;
            c.facets = facets;
            c.jobs = 2;
            const simulated s = simulate(c);
            for (unsigned job = 0; job < 2; ++job) {
                // Each job has its own scene, so a point must be measured against the scene of the
                // job that produced it.
                const scene w = s.sim->job_scene(job);
                const auto& truth = s.sim->truth(job);
                ASSERT_GT(truth.size(), 500u);
                std::set<std::uint32_t> surfaces;
                for (const truth_point& p : truth) {
                    // The range is rounded to the range unit: half a unit off the surface at most.
                    ASSERT_LE(w.distance_to(p.surface, {p.x, p.y, p.z}), 0.5 * c.units.range_unit * 1.0001 + 1e-9)
                        << "facets " << facets << " job " << job << " surface " << p.surface;
                    surfaces.insert(p.surface);
                    // Equal only when p.facet is below the number of facets; with one facet it
                    // must be 0.
                    EXPECT_EQ(p.facet, p.facet % facets);
                }
                // Guards against a scan that passes the distance check by hitting just one or two
                // surfaces.
                EXPECT_GE(surfaces.size(), 5u);
            }
        }
    }
}

TEST(ScannerSimulator, ScansACustomScene)
{
    auto wall = std::make_shared<scene>();
    plane_surface p;
    p.normal = {0, 1, 0};
    p.offset = 5; // the plane y = 5
    wall->add(p);
    scanner_config c = small_scan();
    c.custom_scene = wall;
    // Without dropout an echo depends on the range alone, which the count check at the end of this
    // test needs.
    c.dropout = 0;
    const simulated s = simulate(c);
    ASSERT_GT(s.sim->truth().size(), 100u);
    // Rounding moves a point along its beam by at most half a range unit, and its y by no more
    // than that, whatever the slant of the beam.
    for (const truth_point& t : s.sim->truth()) EXPECT_NEAR(t.y, 5.0, 0.5 * c.units.range_unit * 1.0001);
    // Beams that meet it within the range limits return an echo; the others nothing.
    for (const truth_shot& shot : s.sim->shots()) {
        // Solves origin.y + range * direction.y = 5. A beam that points away from the wall gives a
        // negative range, which fails the min_range test, so no echo is expected.
        const double range = (5 - shot.origin.y) / shot.direction.y;
        EXPECT_EQ(shot.echo_count, range > c.min_range && range < c.max_range ? 1u : 0u);
    }
}

TEST(BeamModel, FollowsTheMirrorByHand)
{
    const instrument_units units;
    const mirror_geometry mirror = polygon_mirror(4, units);
    const beam_model model(units, mirror);
    // Four facets share one turn, so each owns a quarter of the line counts, and facet 0 is
    // centred at half of that quarter.
    const std::uint32_t cpf = units.line_circle_count / 4;
    const std::uint32_t middle = static_cast<std::uint32_t>(mirror.line_angle_offset);
    ASSERT_EQ(middle, cpf / 2);
    const double s = std::numbers::sqrt2 / 2;
    const double e = 2e-7; // the geometry travels as single floats

    // Facet 0 at the middle of its turn sends the beam along +y; the laser origin
    // reflected in the facet plane (0.03 m from the centre at z 0.1) lies behind it.
    beam b = model.beam_of(middle, 0);
    EXPECT_EQ(b.facet, 0u);
    EXPECT_NEAR(b.direction.x, 0, e);
    EXPECT_NEAR(b.direction.y, 1, e);
    EXPECT_NEAR(b.direction.z, 0, e);
    // The laser origin is 0.1 * 0.7071 - 0.03 = 0.0407 m from the facet plane, and its mirror
    // image lies twice that, 0.0814 m, away along the normal. The normal is at 45 degrees, so y
    // and z each change by 0.0576 m.
    const double lever = 2 * (0.1 * s - 0.03);
    EXPECT_NEAR(b.origin.y, -lever * s, e);
    EXPECT_NEAR(b.origin.z, lever * s, e);

    // Turning the mirror by 10 degrees lifts the beam by 20; counts below the
    // offset turn it the other way.
    const std::uint32_t ten_degrees = units.line_circle_count / 36;
    // Reflection doubles the turn of the mirror. The angle is computed from the truncated count
    // rather than from 10 degrees, so the integer division adds no error to the comparison.
    const double lift = 2 * (2 * std::numbers::pi * ten_degrees / units.line_circle_count); // about 20 degrees
    for (const int sign : {1, -1}) {
        // With sign -1 the unsigned product wraps, and the sum wraps back to middle - ten_degrees.
        // Ten degrees is less than half of a facet's 90, so both positions stay on facet 0.
        b = model.beam_of(middle + sign * ten_degrees, 0);
        EXPECT_NEAR(b.direction.y, std::cos(lift), e);
        EXPECT_NEAR(b.direction.z, sign * std::sin(lift), e);
    }
    // A quarter frame turn about z: +y becomes -x.
    b = model.beam_of(middle, units.frame_circle_count / 4);
    EXPECT_NEAR(b.direction.x, -1, e);
    EXPECT_NEAR(b.direction.y, 0, e);
    // Facets follow each other; each is tilted a little, so the beam leaves the plane x = 0.
    b = model.beam_of(2 * cpf + middle, 0);
    EXPECT_EQ(b.facet, 2u);
    EXPECT_GT(std::fabs(b.direction.x), 1e-3);
    EXPECT_EQ(model.beam_of(3 * cpf + middle, 0).facet, 3u);
}

namespace {

// The truth's points follow from the decoded packets: the shot's beam at the echo's range.
void expect_stream_carries_truth(const scanner_config& c)
{
    const simulated s = simulate(c);
    const auto d = decode_single(s.bytes);
    const auto& shots = s.sim->shots();
    const auto& truth = s.sim->truth();
    ASSERT_EQ(d.shots.size(), shots.size());
    ASSERT_EQ(shots.size(), s.sim->shot_count());
    const double ru = c.units.range_unit, au = c.units.amplitude_unit;
    const bool rad = c.shots == shot_kind::laser_shot_2angles_rad;
    // Packed streams carry the echo kind whatever c.echoes says, so the expectations follow the
    // kind really sent.
    const echo_kind kind = c.packed ? echo_kind::echo : c.echoes;
    // Truth points are ordered by shot, then by echo, with none targets in between. k has to move
    // for both sorts of point, or every later comparison would be off by one.
    std::size_t k = 0;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const auto& got = d.shots[i];
        const truth_shot& want = shots[i];
        ASSERT_EQ(got.systime, want.systime) << i;
        ASSERT_EQ(got.line_angle, want.line_count) << i;
        ASSERT_EQ(got.frame_angle, want.frame_count) << i;
        // This must hold before the radiation is dereferenced below; a failed assertion leaves the
        // function.
        ASSERT_EQ(got.radiation.has_value(), rad);
        if (rad) {
            EXPECT_EQ(*got.radiation, want.radiation);
        }
        ASSERT_EQ(got.echoes.size(), want.echo_count) << i;
        for (std::size_t j = 0; j < got.echoes.size(); ++j, ++k) {
            ASSERT_LT(k, truth.size());
            const truth_point& p = truth[k];
            const auto& e = got.echoes[j];
            ASSERT_EQ(p.shot, i);
            const double r = e.range * ru;
            EXPECT_NEAR(p.x, want.origin.x + r * want.direction.x, 1e-9);
            EXPECT_NEAR(p.y, want.origin.y + r * want.direction.y, 1e-9);
            EXPECT_NEAR(p.z, want.origin.z + r * want.direction.z, 1e-9);
            const std::size_t n = got.echoes.size();
            // The position is 0 for a single echo, 1 for the first of several, 3 for the last and
            // 2 for those between. Three echoes give 1, 2, 3.
            EXPECT_EQ(p.echo_position, n == 1 ? 0u : j == 0 ? 1u : j + 1 == n ? 3u : 2u);
            EXPECT_EQ(p.time_seconds, want.time_seconds);
            EXPECT_EQ(p.facet, want.facet);
            EXPECT_TRUE(std::isnan(p.temperature));
            EXPECT_EQ(e.type, kind == echo_kind::echo              ? type::echo
                              : kind == echo_kind::laser_echo      ? type::laser_echo
                              : kind == echo_kind::laser_echo_qual ? type::laser_echo_qual
                                                                   : type::laser_echo_sw);
            // The product is formed in double and rounded to float once. Multiplying in float
            // could round differently and break the exact comparison.
            const float scaled = static_cast<float>(e.amplitude * static_cast<double>(c.units.amplitude_unit));
            // laser_echo_sw amplitudes are expected as the raw number, without the amplitude unit.
            EXPECT_EQ(p.amplitude, kind == echo_kind::laser_echo_sw ? static_cast<float>(e.amplitude) : scaled);
            if (kind == echo_kind::echo) {
                EXPECT_EQ(p.reflectance, static_cast<float>(*e.reflectance * au));
                EXPECT_EQ(p.deviation, static_cast<float>(e.deviation));
            } else if (kind == echo_kind::laser_echo_sw) {
                EXPECT_EQ(p.reflectance, 0.0f);
            } else {
                EXPECT_TRUE(std::isnan(p.reflectance));
            }
            if (kind == echo_kind::echo || kind == echo_kind::laser_echo_qual) {
                EXPECT_EQ(p.echo_flags, e.echo_flags);
                EXPECT_EQ(p.deviation, static_cast<float>(e.deviation));
            }
            // Bits 0 and 1 hold the position, 4 and 8 come from bits 0 and 2 of the echo flags, 32
            // marks laser_echo_sw, and the facet sits from bit 8. A last echo with echo_flags 1 on
            // facet 2 gives 3 + 4 + 512 = 519.
            const std::uint16_t flags =
                static_cast<std::uint16_t>(p.echo_position | (p.echo_flags & 1 ? 4 : 0) | (p.echo_flags & 4 ? 8 : 0) |
                                           (kind == echo_kind::laser_echo_sw ? 32 : 0) | (p.facet % 4) << 8);
            EXPECT_EQ(p.flags, flags);
        }
        // A radiation shot without echoes followed in its line adds a none target.
        if (rad && got.echoes.empty() && i + 1 < shots.size() && shots[i + 1].line == want.line) {
            ASSERT_LT(k, truth.size());
            const truth_point& p = truth[k++];
            EXPECT_EQ(p.echo_position, 4u);
            EXPECT_EQ(p.temperature, static_cast<float>(*d.shots[i + 1].radiation));
            EXPECT_NEAR(p.x, want.origin.x + 0.35 * want.direction.x, 1e-12);
            EXPECT_NEAR(p.z, want.origin.z + 0.35 * want.direction.z, 1e-12);
            EXPECT_EQ(p.amplitude, c.units.amplitude_unit);
            EXPECT_TRUE(std::isnan(p.reflectance));
            EXPECT_EQ(p.flags, 16 | (p.facet % 4) << 8);
        }
    }
    // Fails if the truth holds a point that no decoded echo or none target accounts for.
    EXPECT_EQ(k, truth.size());
    EXPECT_EQ(d.stray_echoes, 0u);
}

} // namespace

TEST(ScannerSimulator, TheStreamCarriesTheTruthForEveryShotAndEchoKind)
{
    // Runs ten combinations: both shot kinds with four echo kinds unpacked, and both shot kinds
    // with echo packets when packed.
    for (const bool packed : {false, true}) {
        for (const shot_kind shots : {shot_kind::laser_shot_2angles, shot_kind::laser_shot_2angles_rad}) {
            for (const echo_kind echoes :
                 {echo_kind::echo, echo_kind::laser_echo, echo_kind::laser_echo_qual, echo_kind::laser_echo_sw}) {
                if (packed && echoes != echo_kind::echo) continue; // packed echoes are always echo packets
                scanner_config c = small_scan();
                c.packed = packed;
                c.shots = shots;
                c.echoes = echoes;
                c.dropout = 0.2; // shots without echoes, for the none targets
                SCOPED_TRACE(testing::Message()
                             << "packed " << packed << " rad " << (shots == shot_kind::laser_shot_2angles_rad)
                             << " echo kind " << static_cast<int>(echoes));
                expect_stream_carries_truth(c);
            }
        }
    }
}

TEST(ScannerSimulator, ThePackedFormCarriesTheSameShotsAndEchoesInFewerBytes)
{
    for (const shot_kind shots : {shot_kind::laser_shot_2angles, shot_kind::laser_shot_2angles_rad}) {
        scanner_config c = small_scan();
        c.shots = shots;
        c.pps = pps_reference::time_of_day; // a pulse splits the packed frames
        c.pps_first_pulse_seconds = 0.003;
        // Both runs share the seed and differ only in packed, so the decoded values can be
        // compared one to one.
        const simulated plain = simulate(c);
        c.packed = true;
        const simulated packed = simulate(c);
        const auto a = decode_single(plain.bytes), b = decode_single(packed.bytes);
        ASSERT_EQ(a.shots.size(), b.shots.size());
        for (std::size_t i = 0; i < a.shots.size(); ++i) {
            ASSERT_EQ(a.shots[i].systime, b.shots[i].systime);
            ASSERT_EQ(a.shots[i].line_angle, b.shots[i].line_angle);
            ASSERT_EQ(a.shots[i].frame_angle, b.shots[i].frame_angle);
            ASSERT_EQ(a.shots[i].radiation, b.shots[i].radiation);
            ASSERT_EQ(a.shots[i].echoes.size(), b.shots[i].echoes.size());
            for (std::size_t j = 0; j < a.shots[i].echoes.size(); ++j) {
                // These are the decoded packet values before scaling to units, so equality shows
                // that packing loses no resolution.
                EXPECT_EQ(a.shots[i].echoes[j].range, b.shots[i].echoes[j].range);
                EXPECT_EQ(a.shots[i].echoes[j].amplitude, b.shots[i].echoes[j].amplitude);
                EXPECT_EQ(a.shots[i].echoes[j].reflectance, b.shots[i].echoes[j].reflectance);
                EXPECT_EQ(a.shots[i].echoes[j].deviation, b.shots[i].echoes[j].deviation);
            }
        }
        EXPECT_EQ(a.pulses.size(), b.pulses.size());
        EXPECT_GE(a.pulses.size(), 1u);
        EXPECT_LT(packed.bytes.size(), plain.bytes.size() / 2);
        const bool rad = shots == shot_kind::laser_shot_2angles_rad;
        EXPECT_GT(b.count[rad ? type::packed_frame_laser_shot_2angles_rad : type::packed_frame_laser_shot_2angles], 0u);
        EXPECT_GT(b.count[type::packed_frame_echo], 0u);
        // Counts are unsigned, so a sum of zero means that neither packet type occurs on its own
        // in the packed stream.
        EXPECT_EQ(b.count[type::laser_shot_2angles] + b.count[type::echo], 0u);
        ASSERT_EQ(plain.sim->truth().size(), packed.sim->truth().size());
    }
}

TEST(ScannerSimulator, WritesTheStreamStructureUnitsAndGeometry)
{
    scanner_config c = small_scan();
    const simulated s = simulate(c);
    const auto packets = sim_test::read_single(s.bytes);
    const auto d = decode_single(s.bytes);
    // Ensures that the fixed positions read below exist, both from the front and from the back.
    ASSERT_GE(d.order.size(), 6u);
    EXPECT_EQ(d.order[0], type::header);
    EXPECT_EQ(d.order[1], type::units_1);
    EXPECT_EQ(d.order[2], type::device_geometry);
    EXPECT_EQ(d.order[3], type::meas_start);
    EXPECT_EQ(d.order[4], type::frame_start_up);
    EXPECT_EQ(d.order[5], type::line_start_up);
    EXPECT_EQ(d.order[d.order.size() - 3], type::frame_stop);
    EXPECT_EQ(d.order[d.order.size() - 2], type::meas_stop);
    EXPECT_EQ(d.order.back(), type::void_data); // the end marker
    // The end marker is a packet of a single word, with no body.
    EXPECT_EQ(packets.back(), (sim_test::packet{0xFFFFFFFE}));
    EXPECT_EQ(d.count[type::frame_start_up], c.frames);
    EXPECT_EQ(d.count[type::frame_stop], c.frames);
    EXPECT_EQ(d.count[type::line_start_up], c.frames * c.lines_per_frame);
    EXPECT_EQ(d.count[type::line_stop], c.frames * c.lines_per_frame);
    EXPECT_EQ(d.count[type::laser_shot_2angles], c.frames * c.lines_per_frame * c.shots_per_line);

    // The frequent packets carry short ids that the header packet defined.
    EXPECT_EQ(packets[0][0], 0xFFFFFFFFu);
    EXPECT_EQ(packets[0][1], 0x00010000u);
    unsigned short_headers = 0;
    // The low byte of the first word tells the forms apart: 1 to 253 is a short id, while
    // 0xFFFFFFFF and 0xFFFFFFFE end in 255 and 254 and are not counted.
    for (const auto& p : packets) short_headers += (p[0] & 0xFF) >= 1 && (p[0] & 0xFF) <= 253;
    EXPECT_GT(short_headers, d.count[type::laser_shot_2angles]);

    // units_1 and device_geometry say what the simulator computed with.
    std::vector<tessel::word> units(packets[1].begin() + 2, packets[1].end());
    const tessel::units_1 u(units.data(), units.data() + units.size());
    EXPECT_EQ(u.range_unit(), c.units.range_unit);
    EXPECT_EQ(u.line_circle_count(), c.units.line_circle_count);
    EXPECT_EQ(u.frame_circle_count(), c.units.frame_circle_count);
    EXPECT_EQ(u.time_unit(), c.units.time_unit);
    EXPECT_EQ(u.amplitude_unit(), c.units.amplitude_unit);
    std::vector<tessel::word> geometry(packets[2].begin() + 2, packets[2].end());
    const tessel::device_geometry g(geometry.data(), geometry.data() + geometry.size());
    const mirror_geometry& m = s.sim->mirror();
    EXPECT_EQ(g.num_facets(), c.facets);
    ASSERT_EQ(g.facets().size(), c.facets);
    EXPECT_EQ(g.line_angle_offset(), m.line_angle_offset);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(g.laser_origin(i), m.laser_origin[i]);
        EXPECT_EQ(g.laser_direction(i), m.laser_direction[i]);
        EXPECT_EQ(g.mirror_center(i), m.mirror_center[i]);
        EXPECT_EQ(g.mirror_axis(i), m.mirror_axis[i]);
        // Exact equality is intended for the geometry: a rounded normal in the packet would make a
        // reader compute slightly different beams from the simulator's.
        for (unsigned k = 0; k < c.facets; ++k) EXPECT_EQ(g.facets()[k].facet_normal(i), m.facets[k].normal[i]);
    }
    for (unsigned k = 0; k < c.facets; ++k) EXPECT_EQ(g.facets()[k].facet_distance(), m.facets[k].distance);

    c.short_ids = false;
    // Without short ids, each packet starts with the long form's first word or is the end marker.
    for (const auto& p : sim_test::read_single(simulate(c).bytes))
        EXPECT_TRUE(p[0] == 0xFFFFFFFF || p[0] == 0xFFFFFFFE);
}

TEST(ScannerSimulator, MultiplexesJobsInInterleavedChunksWithSkippedIdsAndEmptyChunks)
{
    scanner_config c = small_scan();
    c.jobs = 3;
    c.chunk_size = 500;
    // Three jobs with a step of 2 use the chunk ids 0, 2 and 4, so a reader cannot take the ids
    // for consecutive numbers.
    c.chunk_id_step = 2;
    c.empty_chunk_every = 5;
    const simulated s = simulate(c);
    const auto m = sim_test::read_multiplexed(s.bytes);
    ASSERT_EQ(m.jobs.size(), 3u);
    std::set<std::uint16_t> empty_ids;
    std::size_t switches = 0;
    for (std::size_t i = 0; i < m.chunk_ids.size(); ++i) {
        EXPECT_LE(m.lengths[i], 500u);
        if (m.lengths[i] == 0) empty_ids.insert(m.chunk_ids[i]);
        // Counts changes of id between neighbouring chunks. Three jobs written one after the other
        // would give only 2, so more than 30 shows that they are interleaved.
        if (i > 0 && m.chunk_ids[i] != m.chunk_ids[i - 1]) ++switches;
    }
    // Every job must have received at least one chunk of length zero, and the packets of all three
    // must still decode below.
    EXPECT_EQ(empty_ids, (std::set<std::uint16_t>{0, 2, 4}));
    EXPECT_GT(switches, 30u);
    for (unsigned j = 0; j < 3; ++j) {
        const auto& job = m.jobs.at(static_cast<std::uint16_t>(2 * j));
        EXPECT_EQ(job.announcement, s.sim->job_name(j) + ",simulated scan " + std::to_string(j + 1) + " of 3");
        sim_test::scan_decoder d;
        d.read(sim_test::job_packets(job));
        ASSERT_EQ(d.shots.size(), s.sim->shots(j).size());
        std::size_t echoes = 0;
        for (std::size_t i = 0; i < d.shots.size(); ++i) {
            EXPECT_EQ(d.shots[i].systime, s.sim->shots(j)[i].systime);
            echoes += d.shots[i].echoes.size();
        }
        // Echoes and truth points match in number because this shot kind adds no none targets;
        // with radiation shots the truth could be longer.
        EXPECT_EQ(echoes, s.sim->truth(j).size());
        EXPECT_EQ(d.order.back(), type::void_data);
    }
    // The jobs stand at different places.
    EXPECT_NE(s.sim->truth(0)[0].y, s.sim->truth(1)[0].y);

    // A single job is normally written as a plain stream; multiplexed asks for the chunk form all
    // the same. The chunk settings from above still apply.
    c.jobs = 1;
    c.multiplexed = true;
    const auto one = sim_test::read_multiplexed(simulate(c).bytes);
    ASSERT_EQ(one.jobs.size(), 1u);
    EXPECT_EQ(one.jobs.begin()->second.announcement, "scan1,simulated scan 1 of 1");
}

TEST(ScannerSimulator, EveryCatalogueTypeAppearsInTheStreamsOfBothPackedShotKinds)
{
    std::set<unsigned> seen;
    for (const bool rad : {false, true}) {
        scanner_config c = small_scan();
        c.frames = 1;
        c.all_types = true;
        // The two runs switch waveforms and housekeeping the opposite way round, yet each may miss
        // only the two packed types of the other shot kind. all_types therefore has to work with
        // either of them off.
        c.waveforms = rad;
        c.housekeeping = !rad;
        c.packed = rad;
        c.shots = rad ? shot_kind::laser_shot_2angles_rad : shot_kind::laser_shot_2angles;
        const simulated s = simulate(c);
        const auto d = decode_single(s.bytes);
        std::set<unsigned> missing;
        // Index 0 is left out because it is the end marker's type and not one of the types
        // expected here.
        for (unsigned t = 1; t < tessel::type_count; ++t) {
            if (d.count[t] > 0)
                seen.insert(t);
            else
                missing.insert(t);
        }
        // Only the packed kind that the library refuses next to the one in use is left out.
        if (rad)
            EXPECT_EQ(missing,
                      (std::set<unsigned>{type::packed_frame_laser_shot_2angles, type::packed_key_laser_shot_2angles}));
        else
            EXPECT_EQ(missing, (std::set<unsigned>{type::packed_frame_laser_shot_2angles_rad,
                                                   type::packed_key_laser_shot_2angles_rad}));
        // The extra packets come before the scan; its shots and echoes are the truth's.
        std::size_t echoes = 0;
        for (const auto& shot : d.shots) echoes += shot.echoes.size();
        std::size_t echo_targets = 0;
        // Position 4 marks a none target, which has no echo packet in the stream, so it is left
        // out of the comparison.
        for (const auto& p : s.sim->truth()) echo_targets += p.echo_position != 4;
        EXPECT_EQ(echoes, echo_targets);
        EXPECT_GE(d.pulses.size(), 1u);
    }
    EXPECT_EQ(seen.size(), tessel::type_count - 1);
}

TEST(ScannerSimulator, TheTimeCounterWrapsModulo4294967295)
{
    scanner_config c = small_scan();
    // Starts 40000 ticks, or 4 ms at 0.1 us a tick, before the wrap, early enough for it to fall
    // within the scan.
    c.time_counter_start = 4294967295u - 40000;
    const simulated s = simulate(c);
    const auto d = decode_single(s.bytes);
    unsigned wraps = 0;
    for (std::size_t i = 1; i < d.shots.size(); ++i) {
        // The counter goes from 4294967294 straight to 0, so the modulus itself must not appear as
        // a time.
        EXPECT_NE(d.shots[i].systime, 4294967295u);
        if (d.shots[i].systime < d.shots[i - 1].systime) {
            ++wraps;
            // The first shot after the wrap has to lie within 100 ticks, 10 us, of zero.
            EXPECT_LT(d.shots[i].systime, 100u);
        }
    }
    EXPECT_EQ(wraps, 1u);
    const auto& shots = s.sim->shots();
    const double tick = c.units.time_unit;
    for (std::size_t i = 1; i < shots.size(); ++i) {
        ASSERT_GT(shots[i].time_seconds, shots[i - 1].time_seconds);
        // Across the wrap the counter gains 4294967295 ticks.
        const double ticks = static_cast<double>(shots[i].systime) - shots[i - 1].systime +
                             (shots[i].systime < shots[i - 1].systime ? 4294967295.0 : 0.0);
        EXPECT_NEAR(shots[i].time_seconds - shots[i - 1].time_seconds, ticks * tick, 1e-9);
    }
}

TEST(ScannerSimulator, PulsesComeEverySecondWithTheReferenceTimeOfDayOrWeek)
{
    struct pps_case {
        pps_reference reference;
        std::uint32_t first_ms;
        std::vector<std::uint32_t> reftimes;
    };
    // Each case starts 1.5 s before a boundary, so the third pulse is the first one past it:
    // 86398500 + 2000 = 86400500, which is 500 in a day. The last case crosses midnight within the
    // week, where the count goes on to 86400500.
    const std::vector<pps_case> cases = {
        {pps_reference::time_of_day, 86400000u - 1500, {86398500u, 86399500u, 500u, 1500u}},
        {pps_reference::time_of_week, 604800000u - 1500, {604798500u, 604799500u, 500u, 1500u}},
        {pps_reference::time_of_week, 86400000u - 1500, {86398500u, 86399500u, 86400500u, 86401500u}},
    };
    for (const auto& pc : cases) {
        scanner_config c = small_scan();
        // 960 shots at 500 Hz take 1.92 s, so two frames last long enough for the pulses at 0.3,
        // 1.3, 2.3 and 3.3 s.
        c.shot_rate_hz = 500; // about 2 s a frame
        c.pps = pc.reference;
        c.pps_first_reference_ms = pc.first_ms;
        c.pps_first_pulse_seconds = 0.3;
        const simulated s = simulate(c);
        const auto d = decode_single(s.bytes);
        ASSERT_GE(d.pulses.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(d.pulses[i].reftime, pc.reftimes[i]);
        for (std::size_t i = 1; i < d.pulses.size(); ++i)
            EXPECT_EQ(d.pulses[i].systime - d.pulses[i - 1].systime, 10000000u); // one second of 0.1 us ticks
        // The reference time is known once two pulses passed; it keeps counting past midnight.
        const double second_pulse = 1.3; // internal time
        for (const truth_point& p : s.sim->truth()) {
            // Points within a microsecond of the second pulse are not checked, since rounding
            // could put them on either side of it.
            if (p.time_seconds < second_pulse - 1e-6) {
                EXPECT_TRUE(std::isnan(p.reference_seconds));
            } else if (p.time_seconds > second_pulse + 1e-6) {
                // Reference time and internal time keep a constant offset, 86398.5 - 0.3 = 86398.2
                // s in the first case. It stays the same past midnight, although the reftime in
                // the pulse packet starts again from 0.
                EXPECT_NEAR(p.reference_seconds - p.time_seconds, pc.first_ms / 1000.0 - 0.3, 1e-6);
            }
        }
    }
}

TEST(ScannerSimulator, WritesAWaveformPerShotAndAFullWaveformBeforeEachShot)
{
    for (const bool packed : {false, true}) {
        scanner_config c = small_scan();
        c.packed = packed;
        c.waveforms = true;
        c.fullwave = true;
        const simulated s = simulate(c);
        const auto d = decode_single(s.bytes);
        ASSERT_EQ(d.waveforms.size(), d.shots.size());
        ASSERT_EQ(d.fullwave_samples.size(), d.shots.size());
        EXPECT_EQ(d.count[type::sbl_dg_parameters], 1u);
        EXPECT_EQ(d.count[type::range_calc], 1u);
        for (std::size_t i = 0; i < d.shots.size(); ++i) {
            EXPECT_EQ(d.waveforms[i].systime, d.shots[i].systime);
            // Expects channel 0 once, followed by channel 1 for each echo: a shot with two echoes
            // gives {0, 1, 1}, and one without echoes gives {0}.
            std::vector<unsigned> channels(1 + d.shots[i].echoes.size(), 1u);
            channels[0] = 0;
            EXPECT_EQ(d.waveforms[i].channels, channels);
            EXPECT_GE(d.fullwave_samples[i], 64u);
        }
        // Unpacked, each shot packet follows its wfm_dg_lp.
        for (std::size_t i = 1; i < d.order.size() && !packed; ++i) {
            if (d.order[i] == type::laser_shot_2angles) {
                EXPECT_EQ(d.order[i - 1], type::wfm_dg_lp);
            }
        }
    }
}

TEST(ScannerSimulator, RefusesBadConfigurationsSayingWhatIsWrong)
{
    struct bad_case {
        std::function<void(scanner_config&)> spoil;
        const char* message_part;
    };
    // Several entries sit just past a limit. 1u << 25 is a power of two and is still refused, so
    // the circle count also has an upper bound. A step of 40000 would give the third job id 80000,
    // more than 16 bits hold.
    const std::vector<bad_case> cases = {
        {[](scanner_config& c) { c.facets = 5; }, "facets must be 1 to 4"},
        {[](scanner_config& c) { c.facets = 0; }, "facets must be 1 to 4"},
        {[](scanner_config& c) { c.frames = 0; }, "at least 1"},
        {[](scanner_config& c) { c.shots_per_line = 0; }, "at least 1"},
        {[](scanner_config& c) { c.shot_rate_hz = -1; }, "shot_rate_hz"},
        {[](scanner_config& c) { c.window_degrees = 45; }, "window_degrees"},
        {[](scanner_config& c) { c.max_echoes = 16; }, "max_echoes"},
        {[](scanner_config& c) { c.units.line_circle_count = 3600000; }, "power of two"},
        {[](scanner_config& c) { c.units.line_circle_count = 1u << 25; }, "power of two"},
        {[](scanner_config& c) { c.units.range_unit = 0; }, "range_unit"},
        {[](scanner_config& c) { c.units.frame_circle_count = 0; }, "frame_circle_count"},
        {[](scanner_config& c) { c.time_counter_start = 4294967295u; }, "time_counter_start"},
        {[](scanner_config& c) { c.dropout = 1.5; }, "dropout"},
        {[](scanner_config& c) { c.chunk_size = 65536; }, "chunk_size"},
        {[](scanner_config& c) { c.jobs = 0; }, "jobs"},
        {[](scanner_config& c) { c.jobs = 3, c.chunk_id_step = 40000; }, "chunk ids"},
        {[](scanner_config& c) { c.pps_first_reference_ms = 86400000u; }, "pps_first_reference_ms"},
        {[](scanner_config& c) { c.max_range = 1e6; }, "max_range"},
    };
    for (const auto& bc : cases) {
        // A fresh default config for each case leaves one setting wrong at a time, so the message
        // can be tied to it.
        scanner_config c;
        bc.spoil(c);
        try {
            // The constructor itself must refuse; run is not called, so a bad config fails before
            // a byte is written.
            scanner_simulator sim(c);
            ADD_FAILURE() << bc.message_part << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(bc.message_part), std::string::npos) << e.what();
            // rfind with start 0 can match only at the beginning, which makes this a test of the
            // prefix.
            EXPECT_EQ(std::string(e.what()).rfind("scanner_config: ", 0), 0u) << e.what();
        }
    }
    scanner_config week;
    week.pps = pps_reference::time_of_week;
    // One full day in milliseconds is refused above, but it is a valid time within a week of
    // 604800000 ms.
    week.pps_first_reference_ms = 86400000u;
    EXPECT_NO_THROW(scanner_simulator{week});
}

TEST(TruthCsv, WritesEveryTargetSoThatItReadsBackExactly)
{
    scanner_config c = small_scan();
    c.frames = 1;
    c.jobs = 2;
    c.shots = shot_kind::laser_shot_2angles_rad;
    // Radiation shots with dropout add none targets, so the file holds rows with a temperature as
    // well as rows where it is nan.
    c.dropout = 0.3;
    const simulated s = simulate(c);
    std::ostringstream out;
    write_truth_csv(out, *s.sim);
    std::istringstream in(out.str());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, truth_csv_header);
    std::size_t lines = 0;
    while (std::getline(in, line)) {
        // The rows of job 0 come first and those of job 1 follow, so the running row number picks
        // the job and, less the size of job 0, the point within it.
        const unsigned job = lines < s.sim->truth(0).size() ? 0 : 1;
        const truth_point& p = s.sim->truth(job)[job == 0 ? lines : lines - s.sim->truth(0).size()];
        std::vector<std::string> cells;
        std::stringstream cut(line);
        for (std::string cell; std::getline(cut, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 17u);
        EXPECT_EQ(std::stoul(cells[0]), job);
        EXPECT_EQ(std::stoull(cells[1]), p.shot);
        // Exact equality after stod requires enough digits to be written, up to 17 significant
        // ones for a double; the default of six would fail here.
        EXPECT_EQ(std::stod(cells[3]), p.time_seconds);
        EXPECT_EQ(std::stod(cells[5]), p.x);
        EXPECT_EQ(std::stod(cells[6]), p.y);
        EXPECT_EQ(std::stod(cells[7]), p.z);
        // Amplitude is a float, so it is read with stof and compared at that precision.
        EXPECT_TRUE(same_float(std::stof(cells[8]), p.amplitude));
        EXPECT_EQ(cells[9] == "nan", std::isnan(p.reflectance));
        EXPECT_EQ(cells[11] == "nan", std::isnan(p.temperature));
        EXPECT_EQ(std::stoul(cells[13]), p.echo_position);
        EXPECT_EQ(std::stoul(cells[14]), p.flags);
        ++lines;
    }
    // Both jobs must be written completely; rows missing at the end would pass the checks inside
    // the loop.
    EXPECT_EQ(lines, s.sim->truth(0).size() + s.sim->truth(1).size());
}
