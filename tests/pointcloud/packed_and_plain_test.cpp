/*
 * Feeds one scripted scan to point clouds as plain packets and as packed frames, and requires the
 * same events and the same targets, bit for bit in their float values. A second test replays a
 * stream through a cloud that has seen it once before and requires that no heap allocation
 * happens. Both send the instrument packets first, since the beams depend on them, and end the
 * stream with a frame stop, which completes the last shot and so releases its last echo.
 */
#include "support/allocation_counter.h"
#include "scan_script.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

using namespace cloud_test;
using tervox_test::allocations;

namespace {

// The instrument of the scripted scans: three facets, a tilted mirror axis, frame rotation.
std::vector<packet_words> instrument_packets()
{
    std::vector<packet_words> out;
    // Units go before the geometry, because the counts per facet are worked out when the geometry
    // arrives: 30000 / 3 = 10000 here.
    out.push_back(units_1_packet(0.005f, 30000, 100000, 1e-7f, 0.5f));
    geometry_values g;
    g.origin[0] = 0.05f;
    g.direction[0] = -1.0f;
    g.direction[2] = 0.0f;
    g.mirror_axis[0] = 1.0f;
    g.mirror_axis[2] = 0.0f;
    g.mirror_center[2] = 0.02f;
    g.line_angle_offset = 2000;
    g.num_facets = 3;
    // The normals are 120 degrees apart about x: 0.7071 * cos 120 = -0.3536 and 0.7071 * sin 120 =
    // 0.6124.
    g.facets = {{{0.70710677f, 0.0f, 0.70710677f}, 0.04f},
                {{0.70710677f, 0.61237244f, -0.35355338f}, 0.04f},
                {{0.70710677f, -0.61237244f, -0.35355338f}, 0.04f}};
    out.push_back(device_geometry_packet(g));
    return out;
}

void feed_all(tessel::basic_packets& consumer, std::vector<packet_words>& packets)
{
    for (auto& p : packets) p.dispatch_to(consumer);
}

// Unlike ==, this accepts a NaN against the same NaN and tells +0 from -0.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

void expect_same_targets(const collector& a, const collector& b)
{
    // Stops this function on unequal sizes, so the loop cannot index past the end of b.
    ASSERT_EQ(a.reports.size(), b.reports.size());
    for (std::size_t k = 0; k < a.reports.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& s = a.reports[k].t;
        const auto& t = b.reports[k].t;
        EXPECT_EQ(a.reports[k].echo_position, b.reports[k].echo_position);
        EXPECT_TRUE(same_bits(s.x, t.x) && same_bits(s.y, t.y) && same_bits(s.z, t.z));
        EXPECT_EQ(s.time, t.time);
        EXPECT_TRUE(same_bits(s.amplitude, t.amplitude) && same_bits(s.reflectance, t.reflectance) &&
                    same_bits(s.deviation, t.deviation) && same_bits(s.temperature, t.temperature));
        EXPECT_EQ(s.sw_echo, t.sw_echo);
        EXPECT_EQ(s.echo_flag0, t.echo_flag0);
        EXPECT_EQ(s.echo_flag2, t.echo_flag2);
        EXPECT_EQ(s.pps_locked, t.pps_locked);
        EXPECT_EQ(s.facet, t.facet);
    }
}

// Counts and sums what it is told, without allocating.
class counting_cloud : public tessel::pointcloud {
public:
    counting_cloud() : pointcloud(false) {}
    std::size_t shots = 0;
    std::size_t reported = 0;
    double sum = 0.0;

protected:
    void on_shot() override { ++shots; }
    void on_target(std::uint32_t) override
    {
        ++reported;
        sum += last_target().x + last_target().y + last_target().z;
    }
};

std::size_t echo_count(const std::vector<scripted_shot>& shots)
{
    std::size_t n = 0;
    for (const auto& s : shots) n += s.echoes.size();
    return n;
}

} // namespace

TEST(PackedAndPlain, BothFormsGiveIdenticalTargets)
{
    const auto shots = scripted_scan(500);
    // 500 shots do not divide evenly by 7 or 40 (71 * 7 = 497, 12 * 40 = 480).
    for (const std::size_t group : {1u, 2u, 7u, 40u}) {
        SCOPED_TRACE(group);
        collector plain, packed;
        auto setup = instrument_packets();
        feed_all(plain, setup);
        feed_all(packed, setup);
        auto p = plain_packets(shots);
        auto q = packed_packets(shots, group);
        p.push_back(frame_stop_packet());
        q.push_back(frame_stop_packet());
        feed_all(plain, p);
        feed_all(packed, q);
        EXPECT_EQ(plain.reports.size(), echo_count(shots));
        expect_same_targets(plain, packed);
        EXPECT_EQ(plain.events, packed.events);
        EXPECT_EQ(packed.pending_echo_count(), 0u);
        EXPECT_EQ(packed.queued_echoes(), 0u);
    }
}

TEST(PackedAndPlain, SteadyStateAllocatesNothingPerShot)
{
    const auto shots = scripted_scan(2000);
    for (const bool packed_form : {false, true}) {
        SCOPED_TRACE(packed_form);
        counting_cloud cloud;
        auto setup = instrument_packets();
        feed_all(cloud, setup);
        auto stream = packed_form ? packed_packets(shots, 16) : plain_packets(shots);
        stream.push_back(frame_stop_packet());
        feed_all(cloud, stream); // the target list and the queues reach their sizes

        // Without this probe, a build that lacks the counting operator new would pass the zero
        // check below for the wrong reason.
        const std::size_t probe = allocations();
        ::operator delete(::operator new(16)); // a direct call is never elided
        ASSERT_GT(allocations(), probe) << "the counting operator new is not in use";

        const std::size_t before = allocations();
        feed_all(cloud, stream);
        feed_all(cloud, stream);
        // Taken before the checks, so that nothing they allocate is counted.
        const std::size_t during = allocations() - before;
        EXPECT_EQ(during, 0u);
        // One warm-up pass and two measured ones.
        EXPECT_EQ(cloud.shots, 3 * shots.size());
        EXPECT_EQ(cloud.reported, 3 * echo_count(shots));
        EXPECT_NE(cloud.sum, 0.0);
    }
}
