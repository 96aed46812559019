/*
 * Shuts off core dumps for the process and stars out a secret in its argument list.
 */
#include "preflight/hardening.h"

#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

void harden_process()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

void hide_argument(char* value)
{
    if (value)
        std::memset(value, '*', std::strlen(value));
}
