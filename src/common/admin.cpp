/*
 * Settles whose name a run is recorded under. this_admin gathers the environment variables, the
 * login uid and the real uid, and admin_name takes the first usable one; parse_uid turns digits
 * into a uid, and user_name turns a uid into a login name, or back into digits when there is none.
 */
#include "common/admin.h"

#include "common/regular_file.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

std::string user_name(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

// A whole decimal uid, or nullopt.
std::optional<uid_t> parse_uid(const std::string& text)
{
    // 4294967295 has ten digits, so longer text is refused and strtoull cannot overflow.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > 4294967295ULL)
        return std::nullopt;
    return static_cast<uid_t>(value);
}

} // namespace

std::string admin_name(const char* sudo_user, const char* pkexec_uid,
                       std::optional<uid_t> login_uid, uid_t real_uid)
{
    // sudo and pkexec normally leave the real uid as root's, so their variables come before it.
    if (sudo_user && *sudo_user)
        return sudo_user;
    if (pkexec_uid && *pkexec_uid) {
        if (std::optional<uid_t> uid = parse_uid(pkexec_uid))
            return user_name(*uid);
        return pkexec_uid;
    }
    if (login_uid)
        return user_name(*login_uid);
    return user_name(real_uid);
}

std::string this_admin()
{
    std::optional<uid_t> login_uid;
    const FileText file = read_regular_file("/proc/self/loginuid", 64);
    const std::string text = file.text.substr(0, file.text.find_first_of(" \n"));
    if (!text.empty()) {
        login_uid = parse_uid(text);
        if (login_uid && *login_uid == static_cast<uid_t>(4294967295U))
            login_uid.reset();  // never logged in: a service, a boot script
    }
    return admin_name(std::getenv("SUDO_USER"), std::getenv("PKEXEC_UID"), login_uid, getuid());
}
