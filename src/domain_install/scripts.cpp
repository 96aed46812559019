#include "domain_install/scripts.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

const char JOIN_TOOL[] = "/usr/bin/velto-freeipa-client";

const char PASSWORD_MASK[] = "********";

const char REBOOT_SCRIPT[] = "systemctl reboot";

HostNameError::HostNameError(const std::string& reason)
    : std::runtime_error("Не удалось узнать имя компьютера для вывода из домена: " + reason + ".")
{
}

std::string shell_quote(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::vector<std::string> password_forms(const std::string& password)
{
    if (password.empty())
        return {};
    return {password};
}

std::vector<std::string> get_stages(const JoinData& data)
{
    std::string join = std::string(JOIN_TOOL) + " -d " + shell_quote(data.domain_name) +
                       " -u " + shell_quote(data.login) + (data.pc ? " -pc" : "") +
                       " -p " + shell_quote(data.password) + " -y --par " +
                       shell_quote("--hostname=" + data.host + "." + data.domain_name + " " +
                                   (data.force ? " --force-join" : ""));
    return {
        "systemctl stop korvana-client-service-discovery.service",
        join,
        "mkdir -p /var/run/korvana-client-discovering/",
        "/usr/bin/python3 /opt/qorsk/korvana/client/bin/korvana-service-discovery.py single",
        "korvana-salt-call patch_gp.run_update",
        "korvana-salt-call service.restart korvana-salt-minion",
        "korvana-salt-call state.apply korvana.subsystems.common.clients_update queue=True",
        "systemctl start korvana-client-service-discovery.service",
        "systemctl enable korvana-client-rdm.service korvana-client-service-discovery.service zabbix-agent.service --now",
    };
}

// The host name may come from outside (DHCP can set it), so it is quoted
// unless it is made only of characters the shell takes literally; an ordinary
// name keeps its plain form on the command line.
static std::string shell_word(const std::string& value)
{
    static const std::string plain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./_-";
    if (!value.empty() && value.find_first_not_of(plain) == std::string::npos)
        return value;
    return shell_quote(value);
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

std::vector<std::string> del_stages(const std::string& host)
{
    if (host.empty())
        throw HostNameError("система сообщает пустое имя");
    return {
        "systemctl disable korvana-client-rdm.service korvana-client-service-discovery.service zabbix-agent.service --now",
        "ipa host_del " + shell_word(host) + " --updatedns --continue",
        std::string(JOIN_TOOL) + " -U -y",
        "rm -f /etc/salt/minion_id",
        "rm -f /etc/salt/minion.d/masters.conf",
        "rm -rf /etc/salt/pki/*",
        "rm -f /etc/zabbix/zabbix_agentd.conf.d/00-servers.conf",
        "rm -rf /etc/syslog-ng/korvana/*",
        "rm -rf /var/run/korvana-client-discovering/masters_dict.json",
        "systemctl restart syslog-ng salt-minion",
    };
}

std::vector<Stage> join_stages(const JoinData& data)
{
    // Rebuilding the list with the mask is sturdier than searching the
    // command for the password, which may be empty or occur elsewhere in it.
    JoinData masked = data;
    masked.password = PASSWORD_MASK;
    std::vector<std::string> commands = get_stages(data), shown = get_stages(masked);
    std::vector<Stage> stages;
    for (std::size_t i = 0; i < commands.size(); ++i)
        stages.push_back({commands[i], shown[i], i == JOIN_STAGE_INDEX});
    return stages;
}

std::vector<Stage> removal_stages(const std::string& host)
{
    std::vector<Stage> stages;
    for (std::string& command : del_stages(host))
        stages.push_back({command, command, false});
    return stages;
}
