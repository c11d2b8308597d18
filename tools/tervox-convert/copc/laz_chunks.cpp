#include "laz_chunks.h"

namespace tervox_convert::copc {

// Until the compressor is here: the records as they are.
std::string compress_chunk(const char* records, std::size_t count, std::size_t record_length)
{
    return std::string(records, count * record_length);
}
std::string laz_record_payload(std::size_t) { return std::string(34, '\0'); }
std::string chunk_table(const std::vector<chunk_size>&) { return std::string(8, '\0'); }

} // namespace tervox_convert::copc
