/* Compiled as strict C99: the public header is plain C, and the library links. */
#include "tervox.h"

#include <stdio.h>
#include <string.h>

/* Each check returns its own exit code, 1 to 6, so the status alone names the step that failed. */
int main(void)
{
    uint16_t major = 0, minor = 0, build = 0;
    const char* version = NULL;
    const char* tag = NULL;
    char message[8];
    /* Starts at 99 so that the later check for 0 proves that the call wrote the length of an empty
       message. */
    uint32_t length = 99;
    if (tervox_get_library_version(&major, &minor, &build) != 0) return 1;
    if (major != 6 || minor != 1 || build != 510) return 2;
    if (tervox_get_library_info(&version, &tag) != 0) return 3;
    if (strcmp(version, "520M") != 0 || strcmp(tag, "x86_windows_vc90") != 0) return 4;
    if (tervox_get_last_error(message, sizeof message, &length) != 0) return 5;
    if (length != 0) return 6;
    printf("tervox %u.%u.%u (%s, %s)\n", (unsigned)major, (unsigned)minor, (unsigned)build, version, tag);
    return 0;
}
