// The exported functions that report about the library itself.

#include "interface/tervox.h"

#include "base/build_info.h"
#include "interface/frame.h"
#include "interface/last_error.h"

#include <algorithm>
#include <cstring>

using namespace tessel;

// Nothing is written unless every output can be.
extern "C" TERVOX_API int TERVOX_CALL tervox_get_library_version(uint16_t* major, uint16_t* minor, uint16_t* build)
{
    if (guarded([&] {
            constexpr const char* function = "tervox_get_library_version";
            require_argument(major, function, "major");
            require_argument(minor, function, "minor");
            require_argument(build, function, "build");
        }) != 0)
        return -1;
    *major = build_info::major_version;
    *minor = build_info::minor_version;
    *build = build_info::build_number;
    return 0;
}

extern "C" TERVOX_API int TERVOX_CALL tervox_get_library_info(const char** build_version, const char** build_tag)
{
    if (guarded([&] {
            constexpr const char* function = "tervox_get_library_info";
            require_argument(build_version, function, "build_version");
            require_argument(build_tag, function, "build_tag");
        }) != 0)
        return -1;
    *build_version = build_info::build_version;
    *build_tag = build_info::build_tag;
    return 0;
}

extern "C" TERVOX_API int TERVOX_CALL tervox_get_last_error(char* message_buffer, uint32_t message_buffer_size,
                                                            uint32_t* message_length)
{
    // Nothing to write the length to, or a size without a buffer: the call fails and
    // leaves the stored message for a call that can take it (a message about the
    // arguments would replace the one sought).
    if (message_length == nullptr) return -1;
    if (message_buffer == nullptr && message_buffer_size != 0) {
        *message_length = 0;
        return -1;
    }
    try {
        const std::string text = last_error::load();
        *message_length = static_cast<uint32_t>(text.size());
        if (message_buffer_size == 0) return 0;
        std::memset(message_buffer, 0, message_buffer_size);
        std::memcpy(message_buffer, text.data(), std::min<std::size_t>(message_buffer_size, text.size()));
        message_buffer[message_buffer_size - 1] = '\0';
        return 0;
    } catch (...) {
        *message_length = 0;
        return -1;
    }
}
