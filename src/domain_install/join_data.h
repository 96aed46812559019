#pragma once

#include <string>

// The join parameters. The wizard fills the texts exactly as typed; the
// console fills them from its options, escaped (see console_app/escape.h),
// and leaves a text empty when its option was not given.
struct JoinData {
    std::string domain_name;
    std::string login;     // the account used for the join
    std::string host;      // short host name of this machine
    std::string password;
    bool pc = false;       // join with the computer's own password
    bool force = false;    // forced join
};
