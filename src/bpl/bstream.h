#pragma once
// The bit streams in the one bit order of this system.

#include "bpl/basic_bfilebuf.h"
#include "bpl/basic_ifbstream.h"
#include "bpl/basic_ofbstream.h"
#include "bpl/little_endian.h"

namespace bpl {

using bstreambuf = basic_bstreambuf<unsigned char*, little_endian, int>;
using bfilebuf = basic_bfilebuf<little_endian>;
using obstream = basic_obstream<little_endian>;
using ofbstream = basic_ofbstream<little_endian>;
using ibstream = basic_ibstream<little_endian>;
using ifbstream = basic_ifbstream<little_endian>;

} // namespace bpl
