#pragma once

#include <csignal>
#include <initializer_list>
#include <spawn.h>
#include <sys/types.h>

// Starting a child and passing signals to it: the one posix_spawn set-up,
// the one way a descriptor is kept clear of 0 to 2, and the one way a stop
// signal reaches a child's process group. The runner starts stages with
// them, the window its run child.

// The set-up of one posix_spawn, built step by step. A step that cannot be
// made marks the whole set-up failed (ok() false): nothing may then be
// spawned with it, since the child would run half set up.
class SpawnSetup {
public:
    SpawnSetup();
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // In the child, before exec, in the order given: `from` onto `to`.
    SpawnSetup& move_fd(int from, int to);
    // Every descriptor from `lowest` up closed in the child: those opened
    // without close-on-exec (by the toolkit, a library, or whoever started
    // us) must not reach it. In order with the moves: give it after them.
    SpawnSetup& close_from(int lowest);
    // A process group of its own, led by the child.
    SpawnSetup& own_group();
    // A session of its own (and so a group of its own, and no terminal).
    SpawnSetup& own_session();
    // The terminal on `fd` given to the child's new group (after own_group).
    SpawnSetup& foreground(int fd);
    // `signals` back at their default action in the child.
    SpawnSetup& default_action(std::initializer_list<int> signals);
    // No signal blocked in the child.
    SpawnSetup& unblock_all();

    bool ok() const { return ok_; }

    // Spawns `path` with `argv` and `envp`: the child's id, or -1 (also when
    // !ok()), with errno set.
    pid_t spawn(const char* path, char* const argv[], char* const envp[]);
    // spawn(), `file` looked for on PATH as execvp would.
    pid_t spawn_on_path(const char* file, char* const argv[], char* const envp[]);

private:
    using Spawner = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                            char* const[], char* const[]);
    pid_t start(Spawner spawner, const char* program, char* const argv[], char* const envp[]);

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool actions_made_ = false, attr_made_ = false, ok_ = false;
    short flags_ = 0;
    sigset_t defaults_;
    sigset_t mask_;
};

// A copy of `fd` numbered `lowest` or above, close-on-exec, `fd` left
// open; -1 when it cannot be made.
int copy_above(int fd, int lowest);

// Moves `fd` above the standard descriptors (closing the old number), so
// that a dup2 onto 0, 1 or 2 can never land on it: possible when the program
// runs with one of them closed. False, with `fd` -1, when it cannot.
bool lift_above_stdio(int& fd);

// Sends `sig` to the process group `group`, and SIGCONT after it: a group
// stopped by job control would otherwise keep the signal pending for ever.
// Async-signal-safe.
void pass_on(pid_t group, int sig);
