#include "common/host_name.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

HostNameError::HostNameError(const std::string& reason)
    : std::runtime_error("Не удалось узнать имя компьютера для вывода из домена: " + reason + ".")
{
}

// A name of HOST_NAME_MAX characters needs the full buffer, since
// gethostname fails rather than cut it.
std::string read_host_name()
{
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf) != 0)
        throw HostNameError(std::strerror(errno));
    std::string name(buf, strnlen(buf, sizeof buf));
    if (name.empty())
        throw HostNameError("система сообщает пустое имя");
    return name;
}
