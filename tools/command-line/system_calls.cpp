#include "system_calls.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tervox_tools {

bool stderr_is_terminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

void remove_file(const char* path)
{
#if defined(_WIN32)
    std::remove(path);
#else
    ::unlink(path);
#endif
}

} // namespace tervox_tools
