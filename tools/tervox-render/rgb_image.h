#pragma once
// A picture of 8-bit red, green and blue samples, row by row from the top; every
// pixel starts black.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tervox_render {

struct rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const rgb&) const = default;
};

class rgb_image {
public:
    rgb_image(unsigned width, unsigned height)
        : width_(width), height_(height), samples_(std::size_t{width} * height * 3)
    {}

    unsigned width() const { return width_; }
    unsigned height() const { return height_; }
    const std::uint8_t* row(unsigned y) const { return samples_.data() + std::size_t{y} * width_ * 3; }

    // Pixels outside the picture are left alone.
    void set(int x, int y, rgb colour)
    {
        if (x < 0 || y < 0 || x >= static_cast<int>(width_) || y >= static_cast<int>(height_)) return;
        std::uint8_t* p = samples_.data() + (std::size_t(y) * width_ + std::size_t(x)) * 3;
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }
    void fill(int x, int y, int width, int height, rgb colour)
    {
        for (int row = y; row < y + height; ++row)
            for (int column = x; column < x + width; ++column) set(column, row, colour);
    }

private:
    unsigned width_, height_;
    std::vector<std::uint8_t> samples_;
};

} // namespace tervox_render
