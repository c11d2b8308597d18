#pragma once
// A whole conversion: the stream's points into the output file, with the side
// outputs attached; every file appears under its name only when all has gone well.

#include "conversion_summary.h"
#include "convert_options.h"

namespace tervox_convert {

// Throws conversion_error with the library's or the tool's own message.
conversion_summary convert(const convert_options& options);

} // namespace tervox_convert
