// The file header takes the instrument description from the packets the writer has seen:
// header texts, waveform parameters and mirror geometry.

#include "wfm/wfmwriter.h"

#include "simulator/packet_builder.h"
#include "support/packet_words.h"
#include "support/temp_dir.h"
#include "wfm_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tessel;
using tervox_sim::packet_builder;

namespace {

void feed(basic_packets& consumer, const packet_builder& p)
{
    auto words =
        packet_words::long_packet(p.id_version().id, p.id_version().version, {p.body().begin(), p.body().end()});
    consumer.dispatch(words.data(), words.data() + words.size());
}

packet_builder geometry_with_facets(unsigned facets)
{
    packet_builder g("device_geometry");
    g.set("laser_origin", 0, 0.5f)
        .set("laser_direction", 2, 1.0f)
        .set("mirror_center", 0, 0.25f)
        .set("mirror_axis", 1, 1.0f);
    g.set("num_facets", facets);
    for (unsigned k = 0; k < facets; ++k) {
        g.set_element(k, "facet_normal", 2, -1.0f);
        g.set_element(k, "facet_distance", 0.01f * static_cast<float>(k + 1));
    }
    return g;
}

// Writes one waveform after the packets and returns the file header that results.
tervox_wfm::file_header header_after(const std::vector<packet_builder>& packets)
{
    tervox_test::temp_dir dir;
    const std::string path = dir.file("h.wfm");
    {
        auto writer = wfmwriter::create(path, false);
        for (const auto& p : packets) feed(*writer, p);
        feed(*writer, packet_builder("laser_shot").set("systime", 40));
        feed(*writer, packet_builder("sbl_dg_header").set("systime", 40));
        feed(*writer, packet_builder("frame_stop"));
        EXPECT_EQ(writer->record_count(), 1u);
        writer->finish();
    }
    tervox_wfm::data_reader reader(path);
    return reader.header();
}

} // namespace

TEST(WfmHeader, TextsParametersAndGeometryComeFromTheStream)
{
    const auto h = header_after({
        packet_builder("header")
            .set("header_text_1", "scanner-x")
            .set("header_text_2", "ignored")
            .set("header_text_3", "S/N 42"),
        packet_builder("sbl_dg_parameters").set("speed_of_light", 299792458.0f).set("sample_interval", 5e-10f),
        geometry_with_facets(3),
    });
    EXPECT_EQ(h.header_text_1, "scanner-x");
    EXPECT_EQ(h.header_text_3, "S/N 42");
    EXPECT_EQ(h.third_text, "UNKNOWN");
    EXPECT_EQ(h.speed_of_light, static_cast<double>(299792458.0f));
    EXPECT_EQ(h.sample_interval, static_cast<double>(5e-10f));
    EXPECT_EQ(h.t0, 40 * 1e-7); // the default tick: no units packet came
    EXPECT_EQ(h.laser_origin, (std::array<double, 3>{0.5, 0, 0}));
    EXPECT_EQ(h.laser_direction, (std::array<double, 3>{0, 0, 1}));
    EXPECT_EQ(h.origin_minus_mirror_center, (std::array<double, 3>{0.25, 0, 0}));
    ASSERT_EQ(h.num_facets, 3u);
    // Normal (0, 0, -1) about the axis (0, 1, 0): nothing along the axis, all across it.
    EXPECT_EQ(h.facets[2].p, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(h.facets[2].r, (std::array<double, 3>{0, 0, -1}));
    EXPECT_EQ(h.facets[2].q, (std::array<double, 3>{-1, 0, 0}));
    EXPECT_EQ(h.facets[2].d, static_cast<double>(0.03f));
}

TEST(WfmHeader, FacetsBeyondTheKnownFourAndBeyondTheField)
{
    // Six facets: the point cloud keeps four; the other two are written with NaN geometry.
    const auto six = header_after({geometry_with_facets(6)});
    ASSERT_EQ(six.num_facets, 6u);
    EXPECT_EQ(six.facets[3].d, static_cast<double>(0.04f));
    EXPECT_TRUE(std::isnan(six.facets[4].d));
    EXPECT_TRUE(std::isnan(six.facets[5].p[0]));
    // Nine facets do not fit the 3-bit field: seven are written (the reader stays in step).
    const auto nine = header_after({packet_builder("units").set("line_circle_count", 3600u), geometry_with_facets(9)});
    EXPECT_EQ(nine.num_facets, 7u);
}
