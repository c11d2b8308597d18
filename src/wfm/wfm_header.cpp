/*
 * Writes the instrument description as one run of bit fields without padding, so a reader has to
 * take them in exactly this order. The flag and facet count take four bits together, so the
 * numbers after them do not start on byte boundaries.
 */
#include "wfm/wfm_header.h"

#include "wfm/wfm_format.h"

#include <algorithm>

namespace tessel {

void write_file_header(bpl::obstream& out, const wfm_file_header& header)
{
    using bpl::bits;
    using bpl::f64;
    out << header.header_text_1 << header.header_text_3 << wfm_format::third_text;
    out << f64(header.speed_of_light) << f64(header.sample_interval);
    // The field holds three bits: 9 facets become 7, and the loop below uses the same number so
    // that count and entries agree.
    const auto facets = std::min<std::size_t>(header.facets.size(), wfm_format::max_header_facets);
    out << bits(header.pps_mode ? 1 : 0, wfm_format::pps_mode_bits) << bits(facets, wfm_format::num_facets_bits);
    out << f64(header.t0) << f64(header.r0);
    for (unsigned c = 0; c < 3; ++c)
        out << f64(header.laser_origin[c]) << f64(header.laser_direction[c])
            << f64(header.origin_minus_mirror_center[c]);
    for (std::size_t k = 0; k < facets; ++k) {
        const wfm_facet& f = header.facets[k];
        for (unsigned c = 0; c < 3; ++c) out << f64(f.p[c]) << f64(f.r[c]) << f64(f.q[c]);
        out << f64(f.d);
    }
}

} // namespace tessel
