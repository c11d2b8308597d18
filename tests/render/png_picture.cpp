/*
 * Decodes a PNG file into tightly packed RGB bytes and a map of its text entries, so that tests
 * can compare colours and read the numbers stored with the picture. The file is read twice: libpng
 * decodes the pixels, then the raw bytes are walked chunk by chunk for the texts.
 */
#include "png_picture.h"

#include "support/temp_dir.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace render_test {

namespace {

// The cast keeps a byte above 127 from being sign-extended over the bits already gathered. Bytes
// 00 00 01 2C give 300.
std::uint32_t big_endian_32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// Each chunk: its length, its type, its data, a CRC; a tEXt chunk's data is the
// key, a zero byte and the text.
std::map<std::string, std::string> text_chunks(const std::string& bytes)
{
    std::map<std::string, std::string> texts;
    // Starts after the 8-byte PNG signature; a chunk takes at least 12 bytes even without data.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = big_endian_32(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        const std::string data = bytes.substr(at + 8, length);
        if (type == "tEXt") {
            const std::size_t zero = data.find('\0');
            texts[data.substr(0, zero)] = data.substr(zero + 1);
        }
        // Length, type and CRC take 4 bytes each, so a chunk with 20 data bytes is 32 long.
        at += 12 + std::size_t{length};
    }
    return texts;
}

} // namespace

tervox_render::rgb png_picture::at(unsigned x, unsigned y) const
{
    // Coordinates are not checked, so callers must stay inside the picture. In a picture 10 wide,
    // (2, 1) starts at byte (10 + 2) * 3 = 36.
    const std::uint8_t* p = samples.data() + (std::size_t{y} * width + x) * 3;
    return {p[0], p[1], p[2]};
}

double png_picture::number(const std::string& key) const
{
    const auto it = texts.find(key);
    if (it == texts.end()) throw std::runtime_error("the picture has no text \"" + key + "\"");
    return std::stod(it->second);
}

png_picture read_png(const std::string& path)
{
    png_image image;
    // libpng's simplified API needs the structure zeroed and its version set before reading
    // begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(path + ": " + image.message);
    // Must be set before PNG_IMAGE_SIZE, which computes the buffer size from the format.
    image.format = PNG_FORMAT_RGB;
    png_picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.samples.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding, as at() assumes.
    if (!png_image_finish_read(&image, nullptr, picture.samples.data(), 0, nullptr))
        throw std::runtime_error(path + ": " + image.message);
    picture.texts = text_chunks(tervox_test::read_file(path));
    return picture;
}

} // namespace render_test
