#include "interrupt_cleanup.h"

#include "system_calls.h"

#include <array>
#include <atomic>
#include <csignal>

namespace tervox_tools {

namespace {

// A conversion has its output, two side outputs and an index; --split-jobs one
// output a job. Beyond these places a file is left unregistered.
constexpr std::size_t places = 1024;
std::array<std::atomic<const char*>, places> partial_files{};

extern "C" void remove_partial_files(int signal)
{
    for (auto& place : partial_files)
        if (const char* path = place.load()) tervox_tools::remove_file(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void install_interrupt_cleanup()
{
    std::signal(SIGINT, remove_partial_files);
    std::signal(SIGTERM, remove_partial_files);
}

bool register_partial_file(const char* path)
{
    for (auto& place : partial_files) {
        const char* empty = nullptr;
        if (place.compare_exchange_strong(empty, path)) return true;
    }
    return false;
}

void unregister_partial_file(const char* path)
{
    for (auto& place : partial_files) {
        const char* expected = path;
        if (place.compare_exchange_strong(expected, nullptr)) return;
    }
}

} // namespace tervox_tools
