// A library to preload into korvana-join (LD_PRELOAD) that makes one of the
// posix_spawn set-up calls fail, as it may when memory runs out:
// KORVANA_SPAWN_FAULT names the function, which then returns ENOMEM and does
// nothing. Every other function, and every program other than korvana-join
// that the simulated client starts with the library preloaded, gets the real
// call.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <spawn.h>

namespace {

bool failing(const char* name)
{
    const char* chosen = std::getenv("KORVANA_SPAWN_FAULT");
    return chosen && std::strcmp(chosen, name) == 0 &&
           std::strcmp(program_invocation_short_name, "korvana-join") == 0;
}

template <class Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// Each stand-in fails when chosen and otherwise calls the real function.
#define KORVANA_FAULT(name, parameters, arguments)                            \
    extern "C" int name parameters                                            \
    {                                                                         \
        if (failing(#name))                                                   \
            return ENOMEM;                                                    \
        return real<int(*) parameters>(#name) arguments;                      \
    }

KORVANA_FAULT(posix_spawn_file_actions_init, (posix_spawn_file_actions_t * a), (a))
KORVANA_FAULT(posix_spawn_file_actions_adddup2, (posix_spawn_file_actions_t * a, int fd, int to),
              (a, fd, to))
KORVANA_FAULT(posix_spawn_file_actions_addclosefrom_np, (posix_spawn_file_actions_t * a, int from),
              (a, from))
KORVANA_FAULT(posix_spawn_file_actions_addtcsetpgrp_np, (posix_spawn_file_actions_t * a, int fd),
              (a, fd))
KORVANA_FAULT(posix_spawnattr_init, (posix_spawnattr_t * a), (a))
KORVANA_FAULT(posix_spawnattr_setflags, (posix_spawnattr_t * a, short flags), (a, flags))
KORVANA_FAULT(posix_spawnattr_setpgroup, (posix_spawnattr_t * a, pid_t group), (a, group))
KORVANA_FAULT(posix_spawnattr_setsigdefault, (posix_spawnattr_t * a, const sigset_t* set), (a, set))
