#pragma once
// Every shot of the frames and job taken, line by line, with the range of its last
// echo. The library's C interface gives points, not shots (a shot without echo
// gives none), so the grid is read with the library's own framing decoder and
// point cloud.

#include "render_options.h"

#include <cstddef>
#include <vector>

namespace tervox_render {

struct shot_grid {
    // Metres from the beam's origin to the shot's last echo; NaN for a shot without echo.
    std::vector<std::vector<float>> lines;

    std::size_t longest_line() const;
    std::size_t shots() const;
};

// Throws tervox_tools::conversion_error naming the stream when reading fails or
// finds no shot.
shot_grid read_shot_grid(const render_options& options);

} // namespace tervox_render
