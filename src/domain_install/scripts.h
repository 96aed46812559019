#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/host_name.h"    // HostNameError
#include "common/shell_quote.h"  // shell_quote
#include "domain_install/join_data.h"
#include "domain_install/stage_names.h"  // JOIN_TOOL

// The command lines that the program sends to the shell. Each call builds a
// fresh list; the caller owns it and runs it front to back.

// Runs the computer's restart. Callers ignore its result.
extern const char REBOOT_SCRIPT[];

// The join stages for the six fields of `data`. Each text value goes
// into the join stage as one single-quoted shell word (see shell_quote), so
// no value can end its word or add a command.
std::vector<std::string> get_stages(const JoinData& data);

// Where the join stage, the one that runs JOIN_TOOL with the password,
// stands in get_stages' list (counted from 0).
inline constexpr std::size_t JOIN_STAGE_INDEX = 1;

// The removal stages for the host name `host`, which `ipa host_del`
// receives as it stands: as is when it is made of plain characters, else as
// one quoted shell word. Throws HostNameError when `host` is empty, so no
// list ever asks to delete a nameless host.
std::vector<std::string> del_stages(const std::string& host);

// A stage as a run needs it: the line the shell runs, and the line shown to
// people (echo, error message, journal), in which the password is masked.
struct Stage {
    std::string command;
    std::string shown;
    // The join stage itself, which runs the join tool with the join's values.
    bool join = false;

    bool operator==(const Stage& other) const
    {
        return command == other.command && shown == other.shown && join == other.join;
    }
};

// get_stages(data), each stage beside its shown form: the join stage (at
// JOIN_STAGE_INDEX, marked `join`) with PASSWORD_MASK in the password's word, every
// other stage unchanged.
std::vector<Stage> join_stages(const JoinData& data);

// del_stages(host), each stage shown as it is (a removal has no secret).
std::vector<Stage> removal_stages(const std::string& host);

// The texts a run hides (RunPlan::secrets, read by a Redactor, which finds
// them in every encoding it knows, the join stage's quoted word included):
// `password` itself. An empty password has none.
std::vector<std::string> password_forms(const std::string& password);

