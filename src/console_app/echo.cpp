/*
 * Writes each stage's line to a descriptor and turns failed writes into at most one complaint per
 * Echo. EchoObserver hands the shown line to echo_stage, whose single static Echo stretches that
 * limit over the whole process.
 */
#include "console_app/echo.h"

#include <cerrno>
#include <cstring>

#include "common/output.h"
#include "common/stage_signals.h"

Echo::Echo(int fd, std::ostream& complaints) : fd_(fd), complaints_(complaints) {}

void Echo::line(const std::string& text)
{
    const std::string out = text + "\n";
    const WriteEnd end = write_unless_stopped(fd_, out.data(), out.size());
    if (end != WriteEnd::failed)
        return;  // written, or given up for a stop signal, which ends the run
    // Taken before the complaint is streamed, since output could change errno.
    const char* reason = errno != 0 ? std::strerror(errno) : "nothing was written";
    if (!lost_)
        complain(complaints_) << "стандартный вывод недоступен (" << reason
                              << "): выполняемые команды не показываются, работа продолжается."
                              << std::endl;
    lost_ = true;
}

void echo_stage(const std::string& text)
{
    static Echo echo;
    echo.line(text);
}

void EchoObserver::starting(std::size_t, std::size_t, const Stage& stage)
{
    echo_stage(stage.shown);
}
