/* Prints the library's version and build texts. */
#include "tervox.h"

#include <stdio.h>

int main(void)
{
    uint16_t major, minor, build;
    const char* version;
    const char* tag;
    tervox_get_library_version(&major, &minor, &build);
    tervox_get_library_info(&version, &tag);
    /* The casts match %u, which takes unsigned int; the two texts are only pointed to and not
       freed here. */
    printf("tervox %u.%u.%u, build %s (%s)\n", (unsigned)major, (unsigned)minor, (unsigned)build, version, tag);
    return 0;
}
