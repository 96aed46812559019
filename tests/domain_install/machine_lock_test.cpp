/*
 * Exercises a lock that one holder at a time has on a file, using real descriptors and a real
 * child process. The fixture's tests take the lock through one object and check it through a
 * second object, through lock_holder, or by reading the file's text. Two tests need no file and
 * feed the refusal text and the parser directly. The last two drive take_or_refuse, which joins
 * the lock to the journal and to standard error.
 */
#include "domain_install/machine_lock.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recording_journal.h"

namespace {

// A lock file of the test's own, never the machine's.
class LockFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so an empty folder name can't
        // turn the path into /korvana-join.lock at the root.
        ASSERT_FALSE(folder_.empty());
        path = folder_ + "/korvana-join.lock";
    }
    // Opens the file afresh at each call, so it shows what has been written up to then. A file
    // that can't be opened reads as empty text, not as an error.
    std::string content() const
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string path;

private:
    ScratchFolder scratch_{"machine-lock"};
    // Must stay below scratch_: members are initialised in the order of declaration, and this one
    // calls scratch_.path().
    const std::string folder_ = scratch_.path();
};

TEST_F(LockFile, TakenTheFileNamesItsHolderAndTheRunOnceItStarts)
{
    MachineLock lock(path);
    ASSERT_EQ(lock.take(FrontEnd::wizard, "alice"), MachineLock::Attempt::taken);
    LockHolder holder = parse_lock_holder(content());
    EXPECT_EQ(holder.pid, std::to_string(getpid()));
    EXPECT_EQ(holder.front_end, "wizard");
    EXPECT_EQ(holder.admin, "alice");
    // The whole text must match, as 2026-12-16T14:37:37+03:00 does; fractions of a second or a Z
    // for the zone would fail.
    EXPECT_TRUE(std::regex_match(holder.since, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[-+]\d\d:\d\d)")))
        << holder.since;
    EXPECT_EQ(holder.run, "");
    lock.note_run("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(parse_lock_holder(content()).run, "0123456789abcdef0123456789abcdef");
    // Parsing drops lines with unknown keys, so text rebuilt from the fields equals the file only
    // if it has no such line and keeps the same order.
    EXPECT_EQ(content(), lock_content(parse_lock_holder(content()))) << "the documented order, nothing else";
}

TEST_F(LockFile, ASecondTakerFindsItHeldAndWhoHoldsItUntilItIsReleased)
{
    // Both objects are in one process and must still exclude each other, which a classic fcntl
    // record lock, owned by the process, would not give.
    MachineLock first(path), second(path);
    ASSERT_EQ(first.take(FrontEnd::console, "alice"), MachineLock::Attempt::taken);
    first.note_run("feedfacefeedfacefeedfacefeedface");
    EXPECT_EQ(second.take(FrontEnd::wizard, "bob"), MachineLock::Attempt::held);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.holder().admin, "alice");
    EXPECT_EQ(second.holder().run, "feedfacefeedfacefeedfacefeedface");
    EXPECT_EQ(parse_lock_holder(content()).admin, "alice") << "the refused one wrote nothing";

    std::optional<LockHolder> seen = lock_holder(path);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->pid, std::to_string(getpid()));
    EXPECT_EQ(second.take(FrontEnd::wizard, "bob"), MachineLock::Attempt::held) << "a look takes nothing";

    first.release();
    EXPECT_FALSE(lock_holder(path));
    // A refusal leaves the object usable: the one refused twice above now gets the lock.
    EXPECT_EQ(second.take(FrontEnd::wizard, "bob"), MachineLock::Attempt::taken);
}

TEST_F(LockFile, IsReleasedWhenItsHolderDiesHoweverItEnds)
{
    // The child sends one byte through this pipe after its attempt, so the parent never looks
    // before the lock is taken.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        MachineLock lock(path);
        char taken = lock.take(FrontEnd::console, "alice") == MachineLock::Attempt::taken ? 'y' : 'n';
        if (write(ready[1], &taken, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 'y');
    EXPECT_EQ(lock_holder(path).value_or(LockHolder{}).pid, std::to_string(pid));
    // SIGKILL lets no destructor run, so only the kernel's closing of the child's descriptors can
    // free the lock.
    kill(pid, SIGKILL);
    // kill returns before the child has ended; waiting makes sure its descriptors are closed
    // before the next look.
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(lock_holder(path));
    MachineLock lock(path);
    EXPECT_EQ(lock.take(FrontEnd::console, "bob"), MachineLock::Attempt::taken);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(LockFile, AnInheritedDescriptorKeepsItHeldAndIsAdoptedOnlyWhenItHoldsIt)
{
    MachineLock parent(path);
    ASSERT_EQ(parent.take(FrontEnd::wizard, "alice"), MachineLock::Attempt::taken);
    // A duplicate shares the open file, and the lock with it. That is why release must do no more
    // than close its own descriptor: an explicit unlock would free the lock for the duplicate too.
    int inherited = dup(parent.fd());
    parent.release();  // the holder's own copy goes; the other keeps it held
    ASSERT_TRUE(lock_holder(path));

    MachineLock child(path);
    ASSERT_TRUE(child.adopt(inherited));
    EXPECT_EQ(parse_lock_holder(content()).admin, "alice");
    EXPECT_EQ(parse_lock_holder(content()).front_end, "wizard");

    // A descriptor of the same file that does not hold the lock, and one of
    // another file: neither is adopted.
    MachineLock other(path);
    // Opening the path again makes a separate open file, which has no share in the lock that child
    // holds.
    EXPECT_FALSE(other.adopt(open(path.c_str(), O_RDWR | O_CLOEXEC)));
    EXPECT_FALSE(other.adopt(open("/dev/null", O_RDWR | O_CLOEXEC)));
    EXPECT_FALSE(other.held());
    // The lock is free after this although the test never closes `inherited`, because adopt took
    // that descriptor over.
    child.release();
    EXPECT_FALSE(lock_holder(path));
}

TEST_F(LockFile, ThatCannotBeMadeFailsWithTheReason)
{
    MachineLock lock(path + "/inside-a-file");
    // With a plain file where a folder is needed, opening the lock fails even for root, which a
    // mere lack of permissions would not ensure.
    std::ofstream(path) << "";
    EXPECT_EQ(lock.take(FrontEnd::console, "alice"), MachineLock::Attempt::failed);
    EXPECT_FALSE(lock.error().empty());
}

TEST(LockRefusal, NamesWhatIsKnownOfTheHolder)
{
    LockHolder holder{"1234", "console", "alice", "2026-12-16T14:37:37+03:00", "0f3c"};
    EXPECT_EQ(lock_refusal(holder),
              "на этом компьютере уже выполняется другой запуск korvana-join (процесс 1234, "
              "интерфейс console, администратор alice, начат 2026-12-16T14:37:37+03:00, запуск 0f3c). "
              "Дождитесь его окончания и повторите.");
    // An empty field takes its label and its comma with it, in the middle of the list (admin) as
    // well as at its end (run).
    holder.run.clear();
    holder.admin.clear();
    EXPECT_EQ(lock_refusal(holder),
              "на этом компьютере уже выполняется другой запуск korvana-join (процесс 1234, "
              "интерфейс console, начат 2026-12-16T14:37:37+03:00). Дождитесь его окончания и повторите.");
    EXPECT_EQ(lock_refusal(LockHolder{}),
              "на этом компьютере уже выполняется другой запуск korvana-join (сведений о нём нет). "
              "Дождитесь его окончания и повторите.");
}

TEST(ParseLockHolder, ReadsItsKeysAndSkipsTheRest)
{
    // Each line splits at its first equals sign, so admin=a=b gives a=b. The order of keys doesn't
    // matter, and the last line needs no line end.
    LockHolder holder = parse_lock_holder("pid=7\nnoise\nfront_end=wizard\nadmin=a=b\nrun=\nextra=1\nsince=x");
    EXPECT_EQ(holder.pid, "7");
    EXPECT_EQ(holder.front_end, "wizard");
    EXPECT_EQ(holder.admin, "a=b");
    EXPECT_EQ(holder.since, "x");
    EXPECT_EQ(holder.run, "");
}

TEST_F(LockFile, ARefusedRunIsWrittenOnStandardErrorAndRecordedAsARunOfItsOwn)
{
    MachineLock holder(path), refused(path);
    ASSERT_EQ(holder.take(FrontEnd::console, "alice"), MachineLock::Attempt::taken);
    holder.note_run("0123456789abcdef0123456789abcdef");
    RecordingJournal journal;
    std::string refusal;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(take_or_refuse(refused, Action::join, FrontEnd::wizard,
                             RunSubject{std::string("corp.example.test"), std::string("admin"),
                                        std::string("ws01")},
                             journal, &refusal),
              LOCK_HELD_STATUS);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "korvana-join: " + refusal + "\n");
    // rfind with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(refusal.rfind(LOCK_HELD_MESSAGE, 0), 0u);
    ASSERT_EQ(journal.entries.size(), 2u);
    EXPECT_EQ(journal.entries[0]["MESSAGE_ID"], RUN_STARTED_ID);
    const auto& end = journal.entries[1];
    EXPECT_EQ(end["MESSAGE_ID"], RUN_ENDED_ID);
    EXPECT_EQ(end["KORVANA_JOIN_OUTCOME"], "refused");
    EXPECT_EQ(end["KORVANA_JOIN_HELD_BY_PID"], std::to_string(getpid()));
    // The holder's run comes from the lock file, where note_run put it above; the entry itself
    // belongs to the refused run.
    EXPECT_EQ(end["KORVANA_JOIN_HELD_BY_RUN"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(end["KORVANA_JOIN_FRONT_END"], "wizard");
    EXPECT_EQ(end["KORVANA_JOIN_DOMAIN"], "corp.example.test");
    EXPECT_EQ(end["PRIORITY"], "4");
    EXPECT_NE(end["MESSAGE"].find(LOCK_HELD_MESSAGE), std::string::npos);

    holder.release();
    // Zero tells the caller to go on, now holding the lock; the refusal argument may be left out.
    EXPECT_EQ(take_or_refuse(refused, Action::join, FrontEnd::console, RunSubject{}, journal), 0);
    EXPECT_EQ(journal.entries.size(), 2u) << "a run that gets the lock records nothing here";
}

TEST_F(LockFile, ALockThatCannotBeTakenAtAllEndsWithStatus1NotTheStatusOfAHeldOne)
{
    MachineLock unopenable(path + ".d/lock");  // in a folder that does not exist
    RecordingJournal journal;
    std::string refusal;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(take_or_refuse(unopenable, Action::join, FrontEnd::console, RunSubject{}, journal, &refusal), 1);
    ::testing::internal::GetCapturedStderr();
    // A lock that can't be opened must not be reported as another run in progress, since waiting
    // for that run to end would not help.
    EXPECT_EQ(refusal.find(LOCK_HELD_MESSAGE), std::string::npos) << refusal;
    EXPECT_NE(LOCK_HELD_STATUS, 1);
    EXPECT_NE(LOCK_HELD_STATUS, 2) << "a usage error's";
}

} // namespace
