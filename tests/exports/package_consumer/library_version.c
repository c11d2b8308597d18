/* Prints the version of the library that it was linked with through the CMake package. */
#include <tervox.h>

#include <stdio.h>

int main(void)
{
    uint16_t major = 0, minor = 0, build = 0;
    if (tervox_get_library_version(&major, &minor, &build) != 0) return 1;
    printf("%u.%u.%u\n", (unsigned)major, (unsigned)minor, (unsigned)build);
    return 0;
}
