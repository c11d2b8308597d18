/*
 * Hands an RGB picture and its text entries to libpng and turns both libpng and stdio failures
 * into one exception type. write_png builds the row and text tables and opens the file, write_rows
 * makes the libpng calls, and write_png then flushes, closes and decides whether to throw. A
 * libpng error runs on_png_error, which stores the message in a png_failure and jumps back into
 * write_rows, so that function reports by its return value.
 */
#include "png_file.h"

#include "conversion_error.h"

#include "base/utf8_path.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace tervox_render {

namespace {

// Lives in write_png, outside the jump, so the message is still there afterwards. Longer messages
// are cut to 199 characters.
struct png_failure {
    char message[200] = "";
};

extern "C" void on_png_error(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    // libpng requires that its error handler does not return. The jump lands at the setjmp in
    // write_rows.
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
extern "C" void on_png_warning(png_structp, png_const_charp) {}

// The part that libpng may leave by a long jump: it holds nothing that needs a
// destructor. Returns false with the message in failure.
bool write_rows(std::FILE* file, const rgb_image& image, png_text* texts, int text_count, png_bytep* rows,
                png_failure& failure)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both allocations, as info is null whenever png is; the destroy call accepts
    // a null png.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(failure.message, sizeof failure.message, "out of memory");
        return false;
    }
    // Must precede the calls below, since an error in any of them comes back here. png and info do
    // not change after this point, so their values still hold after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width(), image.height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_text(png, info, texts, text_count);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

void write_png(const std::string& path, const std::string& shown_path, const rgb_image& image, const png_texts& texts)
{
    // The tables borrow from texts and image, which must stay unchanged until write_rows returns.
    // libpng's types are not const, hence the casts.
    std::vector<png_text> entries(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        entries[i].compression = PNG_TEXT_COMPRESSION_NONE;
        entries[i].key = const_cast<char*>(texts[i].first.c_str());
        entries[i].text = const_cast<char*>(texts[i].second.c_str());
    }
    std::vector<png_bytep> rows(image.height());
    for (unsigned y = 0; y < image.height(); ++y) rows[y] = const_cast<png_bytep>(image.row(y));

    std::FILE* file = tessel::open_utf8_file(path, "wb");
    if (!file) throw tervox_tools::conversion_error("cannot create \"" + shown_path + "\": " + std::strerror(errno));
    png_failure failure;
    const bool written =
        write_rows(file, image, entries.data(), static_cast<int>(entries.size()), rows.data(), failure);
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Saved before fclose, which may overwrite errno. The close error replaces it only when the
    // flush succeeded, so the first failure is the one reported.
    int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (flushed && !closed) error = errno;
    // libpng's own message comes first, as it tells more than errno. The file is already closed
    // when either exception is thrown.
    if (!written) throw tervox_tools::conversion_error("cannot write \"" + shown_path + "\": " + failure.message);
    if (!flushed || !closed)
        throw tervox_tools::conversion_error("cannot write \"" + shown_path + "\": " + std::strerror(error));
}

} // namespace tervox_render
