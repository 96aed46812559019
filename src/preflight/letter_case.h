#pragma once

#include <string>

// The case of domain and host names, which DNS and Kerberos compare and
// write in ASCII only: other bytes (a UTF-8 name's) stay as they are.

inline std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

inline std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}
