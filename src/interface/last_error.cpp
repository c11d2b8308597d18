#include "interface/last_error.h"

#include <mutex>

namespace tessel::last_error {
namespace {

struct store_t {
    std::mutex mutex;
    std::string text;
};

store_t& the_store()
{
    static store_t instance;
    return instance;
}

} // namespace

void store(std::string_view message) noexcept
{
    auto& s = the_store();
    std::lock_guard lock(s.mutex);
    try {
        s.text.assign(message);
    } catch (...) {
        // Out of memory: keep what fits into the text's current capacity.
        s.text.assign(message.substr(0, s.text.capacity()));
    }
}

std::string load()
{
    auto& s = the_store();
    std::lock_guard lock(s.mutex);
    return s.text;
}

} // namespace tessel::last_error
