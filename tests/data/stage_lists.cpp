// Prints the stage lists as the code builds them: the one source of the
// tests' table of them (tests/stage_table.py).
//
//   stage_lists
//       as the manual page shows them, for the test that keeps the page from
//       drifting from the code:
//         join
//         the join stages, built with DOMAIN, ACCOUNT, PASSWORD and HOST
//         removal
//         the removal stages, with HOST for the machine's host name
//   stage_lists --json [--domain=D] [--account=A] [--password=P] [--host=H]
//               [--pc] [--force] [--removal-host=R]
//       one JSON object: {"join": [...], "removal": [...], "join_stage": N,
//       "join_tool": "...", "services": [...]}, the lists built with the
//       values given (DOMAIN, ACCOUNT, PASSWORD, HOST and HOST by default),
//       join_stage the join stage's number (from 1). Bytes outside ASCII are
//       written as they are.
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "domain_install/scripts.h"

namespace {

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_list(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (const std::string& item : items)
        out += (out.size() > 1 ? ", " : "") + json_string(item);
    return out + "]";
}

// Takes `--NAME=VALUE` into `value`; true when `word` is that option.
bool take(const std::string& word, const char* name, std::string& value)
{
    const std::string prefix = std::string("--") + name + "=";
    if (word.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = word.substr(prefix.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    JoinData data{/*domain_name=*/"DOMAIN", /*login=*/"ACCOUNT", /*host=*/"HOST",
                  /*password=*/Secret(), /*pc=*/false, /*force=*/false};
    std::string password = "PASSWORD", removal_host = "HOST";
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--json" || word == "--pc" || word == "--force") {
            json = json || word == "--json";
            data.pc = data.pc || word == "--pc";
            data.force = data.force || word == "--force";
        } else if (!take(word, "domain", data.domain_name) && !take(word, "account", data.login) &&
                   !take(word, "password", password) && !take(word, "host", data.host) &&
                   !take(word, "removal-host", removal_host)) {
            std::cerr << "stage_lists: unknown word " << word << "\n";
            return 2;
        }
    }
    data.password = Secret(std::move(password));
    if (json) {
        std::cout << "{\"join\": " << json_list(get_stages(data)) << ", \"removal\": "
                  << json_list(del_stages(removal_host)) << ", \"join_stage\": " << JOIN_STAGE_INDEX + 1
                  << ", \"join_tool\": " << json_string(JOIN_TOOL)
                  << ", \"services\": " << json_list(joined_services()) << "}\n";
        return 0;
    }
    std::cout << "join\n";
    for (const std::string& stage : get_stages(data))
        std::cout << stage << "\n";
    std::cout << "removal\n";
    for (const std::string& stage : del_stages(removal_host))
        std::cout << stage << "\n";
    return 0;
}
