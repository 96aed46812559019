#pragma once

// Join records for the tests. The program moves its one record from window
// to window and never copies it (its password is a Secret); a test makes as
// many as it needs.

#include <string>

#include "domain_install/join_data.h"

// A record of these values.
inline JoinData join_record(const std::string& domain, const std::string& login, const std::string& host,
                            const std::string& password, bool pc = false, bool force = false)
{
    return {domain, login, host, Secret(password), pc, force};
}

// `data` again, with `password` in place of its own.
inline JoinData join_record(const JoinData& data, const std::string& password)
{
    return join_record(data.domain_name, data.login, data.host, password, data.pc, data.force);
}

// `data` again.
inline JoinData join_record(const JoinData& data)
{
    return join_record(data, data.password.text());
}
