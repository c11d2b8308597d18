#include "renderer.h"

#include "input_guard.h"
#include "panorama.h"
#include "png_file.h"
#include "staged_file.h"
#include "top_view.h"

namespace tervox_render {

std::string render(const render_options& o)
{
    tervox_tools::refuse_input_as_output(o.uri, o.output);
    // The stream is read before the file is begun: a failed read leaves nothing behind.
    const picture p = o.view == view_kind::top ? draw_top_view(o) : draw_panorama(o);
    tervox_tools::staged_file file(o.output);
    write_png(file.temporary_path(), o.output, p.image, p.texts);
    file.commit();
    return o.output + ": " + std::to_string(p.image.width()) + "x" + std::to_string(p.image.height()) + " pixels, " +
           p.summary;
}

} // namespace tervox_render
