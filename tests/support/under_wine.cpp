#include "support/under_wine.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tervox_test {

bool under_wine()
{
#if defined(_WIN32)
    // wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

} // namespace tervox_test
