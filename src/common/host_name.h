#pragma once

#include <stdexcept>
#include <string>

// The machine's host name could not be read, or is empty: the removal
// cannot name this machine to `ipa host_del`, so it must not start.
class HostNameError : public std::runtime_error {
public:
    // `reason`: why, e.g. the text of the system's error.
    explicit HostNameError(const std::string& reason);
};

// The machine's host name, the whole of it (up to HOST_NAME_MAX characters),
// as the system reports it. Throws HostNameError when it cannot be read or
// is empty.
std::string read_host_name();
