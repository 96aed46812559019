#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "console_app/bash_exception.h"
#include "common/run_journal.h"
#include "common/secret.h"
#include "domain_install/machine_lock.h"
#include "domain_install/scripts.h"  // HostNameError
#include "domain_install/utils.h"

// What proves, before the first removal stage, that removal stage 2 (`ipa
// host_del`) will be let in: nullopt when it will; else why not and what to
// do, in Russian, one line. The console's is RemovalTicket::prove
// (removal_ticket.h); tests inject their own.
using CredentialsCheck = std::function<std::optional<std::string>()>;

// What the console says, after "korvana-join: " and before the reason, when
// the credentials check refuses the removal.
inline constexpr char REMOVAL_REFUSED[] = "вывод из домена не начат, ничего не изменено: ";

// The refusal: its what() is REMOVAL_REFUSED and the reason.
class RemovalRefused : public std::runtime_error {
public:
    explicit RemovalRefused(const std::string& reason) : std::runtime_error(REMOVAL_REFUSED + reason) {}
};

// The console removal: like add_to_domain over removal_stages() for the
// machine's host name, but no failure is tolerated. The stages take no value
// from the command line: `account` (-u as given, nullopt or empty: none) is
// only recorded (KORVANA_JOIN_ACCOUNT, escaped as the join records its
// values), and `password` (its password as given) only hidden from the
// record, in every form (console_secrets). Before any stage is echoed or run:
// - throws HostNameError when the machine's host name cannot be read or is
//   empty; the journal then holds the run's start and its failed end;
// - runs `check`, and when it refuses throws RemovalRefused; the journal
//   then holds the run's start and its end as refused (it changed nothing,
//   as a run refused for the lock), with the reason.
// `lock`: as for add_to_domain.
void remove_from_domain(const std::optional<std::string>& account, const std::optional<Secret>& password,
                        const CredentialsCheck& check, bool reboot = false, const Runner& run = run_command,
                        JournalSink& journal = system_journal(), MachineLock* lock = nullptr);
