#include "domain_install/scripts.h"

#include "common/redact.h"  // PASSWORD_MASK

const char REBOOT_SCRIPT[] = "systemctl reboot";

namespace {

// The services of joined_services(), as one list of shell words.
std::string service_words()
{
    std::string words;
    for (const std::string& unit : joined_services())
        words += (words.empty() ? "" : " ") + unit;
    return words;
}

} // namespace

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
                       " -p " + shell_quote(data.password.text()) + " -y --par " +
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
        "systemctl enable " + service_words() + " --now",
    };
}

// The host name may come from outside (DHCP can set it), so it is quoted
// unless it is made only of characters the shell takes literally; an ordinary
// name keeps its plain form on the command line.
static std::string shell_word(const std::string& value)
{
    static const std::string plain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./_-";
    // An empty value goes to shell_quote as well, because a bare empty word would vanish from the
    // command line and shift the arguments after it.
    if (!value.empty() && value.find_first_not_of(plain) == std::string::npos)
        return value;
    return shell_quote(value);
}

std::vector<std::string> del_stages(const std::string& host)
{
    if (host.empty())
        throw HostNameError("система сообщает пустое имя");
    return {
        "systemctl disable " + service_words() + " --now",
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
    const JoinData masked{data.domain_name, data.login, data.host, Secret(std::string(PASSWORD_MASK)),
                          data.pc, data.force};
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
