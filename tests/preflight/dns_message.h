#pragma once

// DNS messages built by hand, as a server writes them, for the tests of the
// resolver and of what the checks make of its answers.

#include <arpa/nameser.h>
#include <string>
#include <vector>

// `name` in the wire form: its labels, each after its length, then the root.
inline std::string wire(const std::string& name)
{
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out += static_cast<char>(dot - start);
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    return out + '\0';
}

// `value` in two bytes, most significant first.
inline std::string two(std::size_t value)
{
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)};
}

// One answer record; an owner "@" is a compression pointer to the
// question's name, as most servers write it.
struct Rr {
    std::string owner;
    int type;
    std::string data;
    int cls = ns_c_in;
};

inline Rr srv(const std::string& owner, const std::string& target, unsigned int port = 389)
{
    return {owner, ns_t_srv, two(0) + two(100) + two(port) + wire(target)};
}

inline Rr cname(const std::string& owner, const std::string& target)
{
    return {owner, ns_t_cname, wire(target)};
}

// An A record of `owner` for the IPv4 address a.b.c.d.
inline Rr address(const std::string& owner, unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
    return {owner, ns_t_a, std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                       static_cast<char>(d)}};
}

// A TXT record of `owner` holding `text` as one string.
inline Rr txt(const std::string& owner, const std::string& text)
{
    return {owner, ns_t_txt, static_cast<char>(text.size()) + text};
}

// The records of `answers` after the question section of a reply.
inline std::string answer_section(const std::vector<Rr>& answers)
{
    std::string out;
    for (const Rr& rr : answers)
        out += (rr.owner == "@" ? two(0xc00c) : wire(rr.owner)) + two(rr.type) + two(rr.cls) + two(0) + two(60) +
               two(rr.data.size()) + rr.data;
    return out;
}

// A whole reply to a question of `type` for `asked`.
inline std::string reply(int type, const std::vector<Rr>& answers, const std::string& asked)
{
    return two(0x1234) + two(0x8180) + two(1) + two(answers.size()) + two(0) + two(0) + wire(asked) + two(type) +
           two(ns_c_in) + answer_section(answers);
}
