#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/regular_file.h"           // FileText, read_regular_file
#include "domain_install/machine_lock.h"  // LockHolder
#include "preflight/check.h"

// The checks that look only at this machine: its name, whether it is in a
// domain already, and whether the platform's programs are in place; and,
// for --state, its enrolment and the machine lock. They read files and
// change nothing.

// The longest full host name the platform takes: the kernel keeps the full
// name as the host name, HOST_NAME_MAX (64) bytes.
constexpr std::size_t MAX_FULL_HOST_NAME = 64;

// "host-name": HOST.DOMAIN as the join stage gives it to the join tool.
// Failed when a label is empty, longer than 63, or holds anything but ASCII
// letters, digits and inner hyphens; when the whole is longer than
// MAX_FULL_HOST_NAME; when HOST is "localhost"; when HOST already ends with
// the domain (the join would double it). Warning when HOST has upper-case
// letters (the platform lowers them), when `hosts` (what reading
// /etc/hosts gave) maps HOST or HOST.DOMAIN to a loopback address
// (127.0.0.0/8, ::1), or when it could not be read (a FIFO there would hold
// every name lookup of the machine): the warning says why. An absent
// /etc/hosts is no fault.
CheckResult check_host_name(const std::string& host, const std::string& domain, const FileText& hosts);

// The client settings of a machine already in a domain.
extern const char ENROLMENT_FILE[];  // /etc/ipa/default.conf

// The client settings that a join leaves, from ENROLMENT_FILE's [global].
struct Enrolment {
    std::string domain;
    std::string realm;   // upper-case domain when the file names none
    std::string host;    // the full name, as the file gives it
    std::string server;
};

// The [global] keys domain, realm, host and server of `text`, read as an
// INI file (the enrolment file's form): sections and keys in any case, the
// last key wins, comments after '#' or ';' at a line's start.
Enrolment parse_enrolment(const std::string& text);

// "enrolment", from ENROLMENT_FILE's text: ok when absent; failed when its
// [global] domain is another one, or when it is this domain under another
// host name than HOST.DOMAIN; warning when this machine is already in this
// domain under this name (a join then needs -f), or when the file cannot be
// read or names no domain. Names compare without regard to case.
CheckResult check_enrolment(const std::string& domain, const std::string& host,
                            const FileText& default_conf);

// Whether `enrolment` is in `domain` as HOST.DOMAIN, `host` being the short
// name: the names compare as check_enrolment compares them, ASCII letters
// without regard to case and every other byte as it is (as DNS and Kerberos
// compare them). An enrolment that names no domain or no host is in none.
bool enrolled_as(const Enrolment& enrolment, const std::string& domain, const std::string& host);

// "enrolment" of --state, from ENROLMENT_FILE: failed when absent (not
// joined); warning when it cannot be read or names no domain or host (a
// remnant: nothing can be proven from it); ok otherwise. `enrolment`
// receives what was read.
CheckResult judge_enrolment(const FileText& file, Enrolment& enrolment);

// "lock" of --state, from lock_holder(): ok when free, warning when held
// (by whom, since when).
CheckResult judge_lock(const std::optional<LockHolder>& holder);

// One thing that a stage calls.
struct PlatformNeed {
    enum Kind {
        program,  // an executable file: at `name` when it is a path, else in PATH
        script,   // a file that a program reads (the discovery script)
        unit,     // a systemd unit file, in the unit folders
    };
    Kind kind;
    const char* name;
};

// What the join and removal stages call, beside the shell's own tools,
// systemctl, mkdir and rm: the join tool (JOIN_TOOL), ipa,
// korvana-salt-call, /usr/bin/python3, the discovery script and the three
// services' unit files. A unit test holds it against the stage lists.
const std::vector<PlatformNeed>& platform_needs();

// The folders where systemd finds unit files, in its order.
const std::vector<std::string>& unit_folders();

// "platform": each of platform_needs() found as the stages' shell finds it:
// a program by its path, or else in each folder of `path` (the value of
// PATH; empty entries are skipped), as a regular file with an execute bit;
// the script as a regular file; a unit as a file in unit_folders(), the
// first one found deciding (a link to /dev/null is a masked unit, missing
// for a join). `root` is put before every path (tests give a folder; the
// program gives ""). Failed when any is missing.
CheckResult check_platform(const std::string& path, const std::string& root = "");
