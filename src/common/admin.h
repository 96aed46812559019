#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// Who asked for a run, for KORVANA_JOIN_ADMIN and the lock file: `sudo_user`
// when set and not empty; else the user whose uid `pkexec_uid` gives; else
// the user of `login_uid` (nullopt: unset); else the user of `real_uid`. A
// uid that the user database cannot name is given as its number, and so is
// a `pkexec_uid` that is not a number.
std::string admin_name(const char* sudo_user, const char* pkexec_uid,
                       std::optional<uid_t> login_uid, uid_t real_uid);

// admin_name for this process: SUDO_USER, PKEXEC_UID, /proc/self/loginuid
// (4294967295, or none, means unset) and the real uid.
std::string this_admin();
