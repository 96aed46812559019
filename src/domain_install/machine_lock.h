#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sysexits.h>

#include "common/run_vocabulary.h"  // Action, FrontEnd

class JournalSink;
struct RunSubject;

// The machine lock: at most one run of stages (a join, a removal or a
// reboot) on a machine at a time, whatever front end started it. Two runs
// at once would run their stages interleaved and leave a machine that
// neither of them meant.
//
// It is flock(2) on MACHINE_LOCK_PATH: /run is emptied at every boot, and
// the kernel releases the lock when the last descriptor of its holder goes,
// however that process ends. It is taken once, never waited for: a run that
// finds it held refuses at once. It is held for as long as any process of
// the run's stages may run; a descriptor that holds it may be inherited (the
// wizard's stage child, see run_child.h), and the lock is then held until
// the last process that has it closes it or ends.
//
// While held, the file says who holds it, one "key=value" a line:
//     pid=1234
//     front_end=console                (or wizard)
//     admin=alice                      (as in the journal's KORVANA_JOIN_ADMIN)
//     since=2026-12-16T14:37:37+03:00  (local time, ISO 8601, with offset)
//     run=0f3c…                        (the running run's id; empty before
//                                       its first stage)

inline constexpr char MACHINE_LOCK_PATH[] = "/run/korvana-join.lock";

// The start of the refusal, after "korvana-join: ".
inline constexpr char LOCK_HELD_MESSAGE[] =
    "на этом компьютере уже выполняется другой запуск korvana-join";

// The exit status of a run refused since another run holds the lock, and of
// no other outcome: sysexits' EX_TEMPFAIL (75), "try again later". Scripts
// (the Ansible role) tell that refusal by it, not by its text.
inline constexpr int LOCK_HELD_STATUS = EX_TEMPFAIL;

// What the lock file says of its holder; a field it lacks is empty.
struct LockHolder {
    std::string pid;
    std::string front_end;
    std::string admin;
    std::string since;
    std::string run;
};

// Reads the "key=value" lines of a lock file; unknown keys and other lines
// are skipped.
LockHolder parse_lock_holder(std::string_view content);

// The file's content for `holder`, in the order above.
std::string lock_content(const LockHolder& holder);

// The refusal, without "korvana-join: ": LOCK_HELD_MESSAGE, then what is
// known of the holder (process, front end, administrator, since when, run
// id) and what to do.
std::string lock_refusal(const LockHolder& holder);

// Who holds the lock at `path` now, or nullopt when nobody does. It looks at
// the kernel's list of locks (/proc/locks) without taking the lock even for
// a moment, so that a look never makes a run that starts meanwhile refuse.
std::optional<LockHolder> lock_holder(const std::string& path = MACHINE_LOCK_PATH);

// The lock as one process holds it. Not copyable; the destructor releases.
class MachineLock {
public:
    explicit MachineLock(std::string path = MACHINE_LOCK_PATH);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    enum class Attempt { taken, held, failed };

    // Tries once to take the lock, creating the file (mode 0644) if needed.
    // taken: this process holds it and the file names it (pid, front end,
    // admin, the time now, no run). held: another process holds it;
    // holder() says what its file says. failed: the file cannot be opened
    // or locked; error() says why. Held or failed, nothing is kept open.
    Attempt take(FrontEnd front_end, const std::string& admin);

    // Takes over `fd`, a descriptor inherited from the process that took
    // the lock, and names this process as the holder in the file. False,
    // and `fd` closed, when `fd` is not open on the lock file at this
    // object's path or does not hold the lock.
    bool adopt(int fd);

    // Notes the running run's id in the file. Changes nothing unless held.
    void note_run(const std::string& run_id);

    // Closes this process's descriptor. The lock itself is released only
    // when no other process holds a descriptor of it (a child that
    // inherited it keeps it held); it is never unlocked explicitly, which
    // would release it for them too.
    void release();

    bool held() const { return fd_ >= 0; }
    // The descriptor that holds the lock (close-on-exec), or -1.
    int fd() const { return fd_; }
    const LockHolder& holder() const { return holder_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    void write_file();

    std::string path_;
    int fd_ = -1;
    LockHolder holder_;  // ours while held, else the one found
    std::string error_;
};

// Records in `journal` a run of `action` by `front_end` on `subject` that
// was refused, since `holder` holds the lock: its start, then
// RunJournal::refused with the holder's pid and run and `refusal`.
void record_refusal(JournalSink& journal, Action action, FrontEnd front_end, const RunSubject& subject,
                    const LockHolder& holder, const std::string& refusal);

// Takes `lock` for a run of `action` by `front_end` on `subject`, and
// returns 0. When it cannot be taken, writes the refusal (lock_refusal, or
// why the lock could not be taken) after "korvana-join: " on standard error,
// records the refused run in `journal` (a start and RunJournal::refused),
// puts the refusal's text in `refusal` when given, and returns the status
// that the caller ends with, having changed nothing: LOCK_HELD_STATUS when
// another run holds the lock, 1 when the lock could not be taken at all.
int take_or_refuse(MachineLock& lock, Action action, FrontEnd front_end, const RunSubject& subject,
                   JournalSink& journal, std::string* refusal = nullptr);
