/*
 * Reads a stream into lines of shots, each shot kept as one range. A decoder supplies packets,
 * read_job passes them to a collector derived from the library's point cloud, and the collector's
 * callbacks build up the current line until a stop packet closes it. Frame numbers start at 0 and
 * decide which lines are kept and when reading can end early. Failures leave as conversion_error
 * with the stream's URI in the text.
 */
#include "shot_grid.h"

#include "conversion_error.h"
#include "progress_line.h"

#include "connection/create_rconnection.h"
#include "framing/decoder_qvsmarker.h"
#include "pointcloud/pointcloud.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace tervox_render {

using tervox_tools::conversion_error;

// Lines may differ in length, so a rectangular picture needs the longest. Gives 0 when there are
// no lines.
std::size_t shot_grid::longest_line() const
{
    std::size_t longest = 0;
    for (const auto& line : lines) longest = std::max(longest, line.size());
    return longest;
}

std::size_t shot_grid::shots() const
{
    std::size_t count = 0;
    for (const auto& line : lines) count += line.size();
    return count;
}

namespace {

// NaN cannot be mistaken for a measured range, but it must be tested with std::isnan, since it
// compares unequal even to itself.
constexpr float no_echo = std::numeric_limits<float>::quiet_NaN();

// The point cloud's shots and targets collected into lines; frames are counted by
// frame_stop packets, as the C interface counts its end-of-frame indications.
class shot_collector : public tessel::pointcloud {
public:
    // basic_packets is a virtual base, so this most derived class has to initialise it itself.
    shot_collector(shot_grid& grid, tervox_tools::frame_range frames)
        : basic_packets(), pointcloud(false), grid_(grid), frames_(frames)
    {}

    // With frames_.last at 2 this turns true at the third frame stop, when frame_ goes from 2 to
    // 3.
    bool past_last_frame() const { return frame_ > frames_.last; }

    void on_line_stop(const tessel::line_stop& packet) override
    {
        pointcloud::on_line_stop(packet);
        end_line();
    }
    void on_frame_stop(const tessel::frame_stop& packet) override
    {
        pointcloud::on_frame_stop(packet);
        // The line is closed before the count goes up, so the last line of a frame is still judged
        // by that frame's number.
        end_line();
        ++frame_;
    }
    void on_meas_stop(const tessel::meas_stop& packet) override
    {
        pointcloud::on_meas_stop(packet);
        end_line();
    }

protected:
    // Targets come in echo order: the last one reported is the farthest.
    void on_target(std::uint32_t echo_position) override
    {
        // Leaves range_ as NaN, which is how a shot without echo reaches the line.
        if (echo_position == tessel::echo_positions::none) return;
        const tessel::target& t = last_target();
        const tessel::vec3& origin = shot().beam_origin;
        // Measured from the beam's own origin, not from the coordinate origin: a target at (4, 4,
        // 0) with the beam starting at (1, 0, 0) gives 5.
        range_ = static_cast<float>(std::hypot(t.x - origin[0], t.y - origin[1], t.z - origin[2]));
    }
    void on_shot_end() override
    {
        line_.push_back(range_);
        // Without this reset a following shot without echo would inherit this shot's range.
        range_ = no_echo;
    }

private:
    void end_line()
    {
        // Empty lines are skipped, so a line stop directly followed by a frame stop adds one line,
        // not two.
        if (!line_.empty() && frames_.holds(frame_)) grid_.lines.push_back(std::move(line_));
        // Needed in both cases: it discards a line of an unwanted frame, and it brings the
        // moved-from vector back to a known empty state.
        line_.clear();
    }

    shot_grid& grid_;
    tervox_tools::frame_range frames_;
    std::uint64_t frame_ = 0;
    std::vector<float> line_;
    float range_ = no_echo;
};

std::string job_list(const tessel::decoder_qvsmarker& decoder)
{
    std::string names;
    for (const auto& [number, name] : decoder.job_names()) names += (names.empty() ? "" : ", ") + name;
    return names;
}

// The packets of job 0: the job asked for, or the only one of the stream.
void read_job(tessel::decoder_qvsmarker& decoder, shot_collector& shots, const render_options& o)
{
    tessel::packet_range packet;
    tervox_tools::progress_line progress(o.progress.shown(), "tervox-render", tervox_tools::progress_unit::bytes);
    for (;;) {
        const std::uint16_t job = decoder.get(packet);
        progress.update(decoder.position());
        // Tested before the job number, so packets of another job that come after the last wanted
        // frame do not cause an error.
        if (decoder.end_reported() || shots.past_last_frame()) return progress.finish();
        if (job != 0)
            throw conversion_error(o.uri + " holds several jobs (" + job_list(decoder) + "): give --job NAME");
        shots.dispatch(packet.begin(), packet.end(), decoder.cut_by_end_of_input());
    }
}

} // namespace

shot_grid read_shot_grid(const render_options& o)
{
    shot_grid grid;
    // Declared outside the try block so that the handler can still ask for the byte position; it
    // stays null when creating or opening the connection fails.
    std::shared_ptr<tessel::decoder_qvsmarker> decoder;
    try {
        std::shared_ptr<tessel::basic_rconnection> connection = tessel::create_rconnection(o.uri, std::string());
        connection->open();
        const std::vector<std::string> names = o.job ? std::vector<std::string>{*o.job} : std::vector<std::string>{};
        decoder = std::make_shared<tessel::decoder_qvsmarker>(connection, o.job ? 1 : 0, names);
        shot_collector shots(grid, o.frames);
        read_job(*decoder, shots, o);
    } catch (const conversion_error&) {
        throw;
    } catch (const std::exception& e) {
        const std::string where = decoder ? " (at byte " + std::to_string(decoder->position()) + ")" : "";
        throw conversion_error(o.uri + ": " + e.what() + where);
    }
    if (grid.lines.empty())
        throw conversion_error(o.job ? "no shots of job \"" + *o.job + "\" in " + o.uri
                                     : "no shots in " + o.uri + " (of the frames asked for)");
    return grid;
}

} // namespace tervox_render
