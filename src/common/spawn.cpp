/*
 * Collects what a child process needs before it runs its program, then starts it. Each setup step
 * returns the object for chaining and records a failure in one shared flag, which makes later
 * library calls be skipped and the final start fail. Flags and signal sets gather in members and
 * reach the spawn attributes only at the start. The free functions at the end handle descriptor
 * numbers and signals to a process group.
 */
#include "common/spawn.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

SpawnSetup::SpawnSetup()
{
    actions_made_ = posix_spawn_file_actions_init(&actions_) == 0;
    attr_made_ = posix_spawnattr_init(&attr_) == 0;
    ok_ = actions_made_ && attr_made_ && sigemptyset(&defaults_) == 0 && sigemptyset(&mask_) == 0;
}

SpawnSetup::~SpawnSetup()
{
    // Only what was initialised may be destroyed, hence a flag for each half.
    if (attr_made_)
        posix_spawnattr_destroy(&attr_);
    if (actions_made_)
        posix_spawn_file_actions_destroy(&actions_);
}

SpawnSetup& SpawnSetup::move_fd(int from, int to)
{
    ok_ = ok_ && from >= 0 && posix_spawn_file_actions_adddup2(&actions_, from, to) == 0;
    return *this;
}

SpawnSetup& SpawnSetup::close_from(int lowest)
{
    // The child carries out file actions in the order they were added, so a descriptor at or above
    // this bound must be moved before this step.
    ok_ = ok_ && posix_spawn_file_actions_addclosefrom_np(&actions_, lowest) == 0;
    return *this;
}

SpawnSetup& SpawnSetup::own_group()
{
    flags_ |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose number is the child's own pid.
    ok_ = ok_ && posix_spawnattr_setpgroup(&attr_, 0) == 0;
    return *this;
}

SpawnSetup& SpawnSetup::own_session()
{
    flags_ |= POSIX_SPAWN_SETSID;
    return *this;
}

SpawnSetup& SpawnSetup::foreground(int fd)
{
    // Done in the child, in its new group, before exec.
    ok_ = ok_ && posix_spawn_file_actions_addtcsetpgrp_np(&actions_, fd) == 0;
    return *this;
}

SpawnSetup& SpawnSetup::default_action(std::initializer_list<int> signals)
{
    flags_ |= POSIX_SPAWN_SETSIGDEF;
    for (int sig : signals)
        ok_ = ok_ && sigaddset(&defaults_, sig) == 0;
    return *this;
}

SpawnSetup& SpawnSetup::unblock_all()
{
    // The mask was emptied in the constructor, so the flag alone makes the child start with no
    // signal blocked.
    flags_ |= POSIX_SPAWN_SETSIGMASK;
    return *this;
}

pid_t SpawnSetup::spawn(const char* path, char* const argv[], char* const envp[])
{
    return start(posix_spawn, path, argv, envp);
}

pid_t SpawnSetup::spawn_on_path(const char* file, char* const argv[], char* const envp[])
{
    return start(posix_spawnp, file, argv, envp);
}

pid_t SpawnSetup::start(Spawner spawner, const char* program, char* const argv[], char* const envp[])
{
    const bool ready = ok_ && posix_spawnattr_setflags(&attr_, flags_) == 0 &&
                       posix_spawnattr_setsigdefault(&attr_, &defaults_) == 0 &&
                       posix_spawnattr_setsigmask(&attr_, &mask_) == 0;
    if (!ready) {
        errno = EINVAL;
        return -1;
    }
    pid_t pid = -1;
    const int error = spawner(&pid, program, &actions_, &attr_, argv, envp);
    // The spawn functions return the error number instead of setting errno, so it is copied there
    // for the caller.
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

int copy_above(int fd, int lowest)
{
    return fcntl(fd, F_DUPFD_CLOEXEC, lowest);
}

bool lift_above_stdio(int& fd)
{
    if (fd > 2)
        return true;
    // With descriptor 1 this gives 3, or the next free number above it. The old one is closed even
    // when copying fails, and the caller's variable then holds -1.
    const int lifted = copy_above(fd, 3);
    close(fd);
    fd = lifted;
    return lifted >= 0;
}

void pass_on(pid_t group, int sig)
{
    // A negative pid addresses the whole group. A stopped process acts on most signals only once
    // continued, hence the SIGCONT after it.
    kill(-group, sig);
    if (sig != SIGCONT)
        kill(-group, SIGCONT);
}
