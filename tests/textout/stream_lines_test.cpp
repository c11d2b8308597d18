// A stream file with every catalogue type, read through the file connection and the
// qvs decoder, written by a text writer selecting class "all": one line per packet.

#include "connection/file_rconnection.h"
#include "framing/decoder_qvsmarker.h"
#include "packets/catalogue.h"
#include "packets/layout_table.h"
#include "simulator/stream_writer.h"
#include "support/temp_dir.h"
#include "textout/file_packets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using tervox_sim::header_kind;
using tervox_sim::packet_builder;

std::string head(std::string_view name, tessel::id_version iv)
{
    return std::string(name) + " (" + std::to_string(iv.id) + "." + std::to_string(iv.version) + ")";
}

// Writes the stream and returns the head that each of its packets should get, in order.
std::vector<std::string> write_every_type(const std::string& path)
{
    std::vector<std::string> heads;
    tervox_sim::file_sink sink(path);
    tervox_sim::single_stream stream(sink);

    std::vector<unsigned> all_types;
    for (unsigned t = 1; t < tessel::type_count; ++t) all_types.push_back(t);
    stream.define_short_ids(all_types, {"TVX", "text test", "1"});
    heads.push_back(head("header", {1, 0}));

    for (unsigned t = 1; t < tessel::type_count; ++t) {
        packet_builder packet(t);
        if (tessel::layout_of(t).has_sequence) packet.resize_sequence(2);
        // Half of the packets name their type by a short id of the header above.
        stream.write(packet, t % 2 ? header_kind::long_header : header_kind::short_id);
        heads.push_back(head(tessel::type_name(t), tessel::catalogue_entry(t)));
    }

    packet_builder newer("laser_shot_2angles");
    newer.set_id_version({10, 9});
    stream.write(newer);
    heads.push_back(head("laser_shot_2angles", {10, 9}));

    packet_builder unknown("counter_sync");
    unknown.set_id_version({9, 3});
    stream.write(unknown);
    heads.push_back(head("unknown", {9, 3}) + ", 0, 0");

    stream.finish(); // the end marker: a void start word, read as void_data
    heads.push_back(head("void_data", {65535, 65535}));
    sink.close();
    return heads;
}

std::vector<std::string> lines_of_file(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(StreamLines, EveryPacketOfAStreamIsOneLineUnderItsName)
{
    tervox_test::temp_dir dir;
    const std::string stream_path = dir.file("every-type.qvs");
    const std::vector<std::string> heads = write_every_type(stream_path);
    const std::string text_path = dir.file("every-type.txt");
    {
        auto connection = std::make_shared<tessel::file_rconnection>("file:" + stream_path);
        connection->open();
        tessel::decoder_qvsmarker decoder(connection);
        file_packets writer(text_path);
        writer.selection = tessel::class_selection("all");
        tessel::packet_range p;
        for (decoder.get(p); !decoder.end_reported(); decoder.get(p)) writer.dispatch(p.begin(), p.end());
    }
    const std::vector<std::string> lines = lines_of_file(text_path);
    ASSERT_EQ(lines.size(), heads.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(heads[i]);
        const bool head_alone = lines[i].size() == heads[i].size();
        EXPECT_EQ(lines[i].substr(0, heads[i].size()), heads[i]);
        EXPECT_TRUE(head_alone || lines[i].compare(heads[i].size(), 2, ", ") == 0) << lines[i];
    }
}

} // namespace
