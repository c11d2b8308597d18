/*
 * Maps an output format to the factory of its writer; a value without a case here gives a null
 * pointer.
 */
#include "point_writer.h"

namespace tervox_convert {

std::unique_ptr<point_writer> make_point_writer(output_format format, output_file& file, writer_layout layout)
{
    switch (format) {
    case output_format::csv: return make_csv_writer(file, layout);
    case output_format::xyz: return make_xyz_writer(file, layout);
    case output_format::ply: return make_ply_writer(file, layout);
    }
    return nullptr;
}

} // namespace tervox_convert
