#include "output_formats.h"

#include "base/utf8_path.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

namespace tervox_convert {

const std::vector<output_format>& output_formats()
{
    static const std::vector<output_format> formats = {
        {"csv", ".csv", make_csv_writer, true,
         "a header line and x,y,z,amplitude,reflectance,deviation,flags,\n"
         "temperature,time_ns,echo,facet,frame (and job) per point"},
        {"xyz", ".xyz", make_xyz_writer, false, "x y z per line"},
        {"ply", ".ply", make_ply_writer, true,
         "binary little-endian PLY: float x, y, z and scalar_amplitude,\n"
         "scalar_reflectance, scalar_deviation, scalar_flags, scalar_temperature,\n"
         "scalar_time (seconds), scalar_echo, scalar_facet, scalar_frame (and\n"
         "scalar_job) as int, float and double"},
        {"pcd", ".pcd", make_pcd_writer, true,
         "binary PCD 0.7: x y z amplitude reflectance deviation flags\n"
         "temperature time (seconds) echo facet frame (and job), each at its size"},
        {"pcd-ascii", "", make_pcd_ascii_writer, true, "the same PCD as text"},
        {"las", ".las", make_las_writer, true,
         "LAS 1.4, point data record format 6: coordinates to 0.1 mm, intensity\n"
         "from amplitude, returns from the echoes, GPS time, facet as scanner\n"
         "channel, job as point source ID, and the attributes and frame as Extra\n"
         "Bytes (the README's table gives the mapping); --las-version 1.2 for\n"
         "record format 1, --scale, --crs",
         true},
        {"laz", ".laz", make_laz_writer, true,
         "the same LAS 1.4 records compressed as LAZ, in chunks of 50,000\n"
         "points compressed side by side (--threads); --scale, --crs",
         true},
        {"copc", ".copc.laz", make_copc_writer, true,
         "cloud-optimised LAZ 1.4 (COPC 1.0): the LAS records in an octree, one\n"
         "LAZ chunk a node, coarse points in the upper nodes, with the hierarchy\n"
         "of the nodes; built through temporary files beside the output; --scale,\n"
         "--crs",
         true},
    };
    return formats;
}

namespace {

std::string lower_case(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

const output_format* format_named(std::string_view name)
{
    for (const output_format& f : output_formats())
        if (name == f.name) return &f;
    return nullptr;
}

const output_format* format_of_extension(const std::string& path)
{
    // The longest extension that the name ends in: ".copc.laz" before ".laz".
    const std::string name = lower_case(tessel::utf8_text(tessel::utf8_path_or_empty(path).filename()));
    const output_format* found = nullptr;
    std::size_t found_length = 0;
    for (const output_format& f : output_formats()) {
        std::istringstream words(f.extensions);
        for (std::string word; words >> word;)
            if (name.size() > word.size() && word.size() > found_length &&
                name.compare(name.size() - word.size(), word.size(), word) == 0) {
                found = &f;
                found_length = word.size();
            }
    }
    return found;
}

std::string format_names()
{
    std::string names;
    for (const output_format& f : output_formats()) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

std::string format_extensions()
{
    std::string extensions;
    for (const output_format& f : output_formats()) {
        std::istringstream words(f.extensions);
        for (std::string word; words >> word;) extensions += (extensions.empty() ? "" : ", ") + word;
    }
    return extensions;
}

std::string format_help()
{
    std::string help;
    for (const output_format& f : output_formats()) {
        std::string name = "  " + std::string(f.name);
        name.resize(13, ' ');
        std::istringstream lines(f.help);
        for (std::string line; std::getline(lines, line); name.assign(13, ' ')) help += name + line + "\n";
    }
    return help;
}

} // namespace tervox_convert
