// The machine's host name as the system reports it, whole, and the removal
// list that names it.
#include "common/host_name.h"

#include <gtest/gtest.h>

#include <climits>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "domain_install/scripts.h"  // del_stages

namespace {

// What del_stages(read_host_name()) makes of a chosen machine host name, read in a child
// that has a UTS namespace of its own: the host_del stage, or "error: " and
// the HostNameError message. Empty when namespaces are not available.
std::string host_del_stage_under(const std::string& hostname)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(hostname.data(), hostname.size()) != 0)
            _exit(1);
        std::string stage;
        try {
            for (const std::string& removal : del_stages(read_host_name()))
                if (removal.rfind("ipa host_del ", 0) == 0)
                    stage = removal;
        } catch (const HostNameError& e) {
            stage = std::string("error: ") + e.what();
        }
        _exit(write(fds[1], stage.data(), stage.size()) == static_cast<ssize_t>(stage.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

TEST(RemovalStages, ReadTheWholeMachineHostNameAndRefuseAnEmptyOne)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a UTS namespace";
    const std::string longest(HOST_NAME_MAX, 'w');  // 64 on Linux
    struct Case {
        std::string hostname, stage;
    } cases[] = {
        {"ws01.corp.example.test", "ipa host_del ws01.corp.example.test --updatedns --continue"},
        {longest, "ipa host_del " + longest + " --updatedns --continue"},
        {"", "error: Не удалось узнать имя компьютера для вывода из домена: "
             "система сообщает пустое имя."},
    };
    for (const Case& c : cases) {
        std::string stage = host_del_stage_under(c.hostname);
        if (stage.empty())
            GTEST_SKIP() << "UTS namespaces are not available here";
        EXPECT_EQ(stage, c.stage);
    }
}

} // namespace
