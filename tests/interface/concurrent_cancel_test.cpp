// Cancels from several threads at once: one of them is the first request, every
// other one the harder stop, and the stream ends either way.

#include "interface/point3dstream.h"

#include "simulator/byte_sink.h"
#include "simulator/packet_builder.h"
#include "simulator/single_stream.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

TEST(ConcurrentCancel, ManyThreadsCancelOneStreamAtOnce)
{
    std::string bytes;
    {
        tervox_sim::string_sink sink(bytes);
        tervox_sim::single_stream s(sink);
        for (std::uint32_t i = 0; i < 5000; ++i) {
            s.write(tervox_sim::packet_builder("laser_shot_2angles").set("systime", i));
            s.write(tervox_sim::packet_builder("echo").set("range", 1000).set("amplitude", 10u));
        }
        s.finish();
    }
    tervox_test::temp_dir dir;
    const std::string path = dir.file("scan.qvs");
    tervox_test::write_file(path, bytes);

    for (int round = 0; round < 20; ++round) {
        tessel::point3dstream stream(path, false);
        std::vector<std::thread> cancellers;
        for (int t = 0; t < 4; ++t) cancellers.emplace_back([&] { stream.cancel(); });
        for (auto& t : cancellers) t.join();
        // The file connection fails its next read after a request; the bytes read before still count.
        std::int32_t end_of_frame = 0;
        bool failed = false;
        for (int i = 0; i < 100 && !failed; ++i) {
            try {
                if (stream.read(1000, nullptr, nullptr, nullptr, &end_of_frame) == 0) break;
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("Operation canceled!"), std::string::npos) << e.what();
                failed = true;
            }
        }
        EXPECT_TRUE(failed);
        stream.close();
    }
}
