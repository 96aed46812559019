#pragma once

#include <sstream>
#include <string>
#include <vector>

// Small text helpers of the checks: the case of domain and host names,
// which DNS and Kerberos compare and write in ASCII only (other bytes, a
// UTF-8 name's, stay as they are), and the trimming of a settings file's
// words and of a program's lines, and lists joined for a verdict.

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

// `text` without the blanks (space, tab, CR, LF) at either end.
inline std::string trim(const std::string& text)
{
    const char* space = " \t\r\n";
    std::size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The lines of `text`, each trimmed; a last line without its line end too.
inline std::vector<std::string> trimmed_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(trim(line));
    return lines;
}

// The items of `parts`, `separator` between each two.
inline std::string join(const std::vector<std::string>& parts, const char* separator = "; ")
{
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : separator) + part;
    return out;
}
