#pragma once

#include <string>

#include "common/secret.h"

// The join parameters. The wizard fills the texts exactly as typed; the
// console fills them from its options, escaped (see console_app/escape.h),
// and leaves a text empty when its option was not given.
//
// The password is a text like the others, held as a Secret: the record can
// be moved from window to window, but not copied, and its password is wiped
// wherever the record ends (or its holder clears it once it is used).
struct JoinData {
    std::string domain_name;
    std::string login;     // the account used for the join
    std::string host;      // short host name of this machine
    Secret password;
    bool pc = false;       // join with the computer's own password
    bool force = false;    // forced join
};
