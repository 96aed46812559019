// The wizard's launcher: the look at the start takes nothing, the join runs
// in a stage child that holds the lock, the reboot in this process, and each
// refuses while another run holds the lock.
#include "gui_app/launcher.h"

#include <fstream>
#include <iterator>
#include <unistd.h>

#include "domain_install/scripts.h"
#include "../join_record.h"
#include "wizard_support.h"

namespace {

// Both tests join with this one record, and the expected command lines come from it through
// get_stages(), so the values need to be spelled out only here.
const JoinData RECORD = join_record("corp.example.test", "admin", "ws01", "s3cret");

// A file that cannot be opened reads as an empty string, because the iterators are then at their
// end at once.
std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Launcher, RunsTheJoinInAStageChildThatHoldsTheLockAndTheRebootInThisProcess)
{
    TestMachine machine;
    EXPECT_EQ(machine.launcher().refusal_at_start(), std::nullopt);
    EXPECT_FALSE(lock_holder(machine.lock_path())) << "the look at the start takes nothing";

    StageObserver silent;
    const Launch join = machine.launcher().join(RECORD, silent);
    EXPECT_FALSE(join.refusal);
    EXPECT_EQ(join.refused_status, 0);
    EXPECT_TRUE(join.run.succeeded());
    // The calls come from a file that the stage child appends to, so its command lines are seen
    // here although they ran in another process.
    EXPECT_EQ(machine.calls(), get_stages(RECORD));
    // The text in the lock file outlasts the lock itself, so the raw file still tells who held it
    // last, while lock_holder() reports nobody.
    const LockHolder child = parse_lock_holder(file_text(machine.lock_path()));
    EXPECT_NE(child.pid, std::to_string(getpid())) << "the child took the lock over";
    EXPECT_EQ(child.run, join.run.run_id);
    EXPECT_FALSE(lock_holder(machine.lock_path())) << "and gave it back as it ended";

    bool in_this_process = false;
    // Set only after the join. The stage child uses a runner of its own that knows nothing of
    // on_call, so the flag can be raised only by a call made in this process.
    machine.on_call = [&] { in_this_process = true; };
    EXPECT_FALSE(machine.launcher().reboot(join.run.run_id).refusal);
    EXPECT_TRUE(in_this_process);
    EXPECT_EQ(machine.calls().back(), REBOOT_SCRIPT);
}

TEST(Launcher, RefusesEveryRunWhileAnotherHoldsTheLockAndRecordsEachRefusal)
{
    TestMachine machine;
    // This lock must live until the last of the three launcher calls, since each is refused only
    // while it is held.
    MachineLock other(machine.lock_path());
    ASSERT_EQ(other.take(FrontEnd::console, "alice"), MachineLock::Attempt::taken);
    StageObserver silent;
    testing::internal::CaptureStderr();
    const std::optional<std::string> at_start = machine.launcher().refusal_at_start();
    const Launch join = machine.launcher().join(RECORD, silent);
    const Launch reboot = machine.launcher().reboot("0123");
    const std::string error = testing::internal::GetCapturedStderr();

    for (const std::optional<std::string>& refusal : {at_start, join.refusal, reboot.refusal}) {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->rfind(LOCK_HELD_MESSAGE, 0), 0u) << *refusal;
        EXPECT_NE(refusal->find("alice"), std::string::npos) << "names the holder: " << *refusal;
        EXPECT_NE(error.find("korvana-join: " + *refusal), std::string::npos) << error;
    }
    EXPECT_EQ(join.refused_status, LOCK_HELD_STATUS);
    EXPECT_EQ(reboot.refused_status, LOCK_HELD_STATUS);
    EXPECT_TRUE(machine.calls().empty());
    const RecordingJournal journal = machine.journal();
    // Three refusals leave six entries. The look at the start is recorded under the action "join"
    // too, though it has no record to name a domain from, so the domain is checked at index 3, the
    // last entry before the reboot's two.
    EXPECT_EQ(journal.column("KORVANA_JOIN_ACTION"),
              (std::vector<std::string>{"join", "join", "join", "join", "reboot", "reboot"}));
    EXPECT_EQ(journal.column("KORVANA_JOIN_DOMAIN")[3], RECORD.domain_name);
    EXPECT_EQ(journal.entries.back()["KORVANA_JOIN_OUTCOME"], "refused");
}

} // namespace
