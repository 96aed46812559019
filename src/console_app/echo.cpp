#include "console_app/echo.h"

#include <cerrno>
#include <cstring>

Echo::Echo(int fd, std::ostream& complaints) : fd_(fd), complaints_(complaints) {}

void Echo::line(const std::string& text)
{
    const std::string out = text + "\n";
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = write(fd_, out.data() + done, out.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const char* reason = n < 0 ? std::strerror(errno) : "nothing was written";
        if (!lost_)
            complaints_ << "korvana-join: стандартный вывод недоступен (" << reason
                        << "): выполняемые команды не показываются, работа продолжается."
                        << std::endl;
        lost_ = true;
        return;
    }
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
