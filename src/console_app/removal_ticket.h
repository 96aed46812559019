#pragma once

#include <optional>
#include <string>

#include "common/secret.h"
#include "domain_install/run_command.h"  // Runner

// The credentials that the console removal's stages reach the domain with.
// Removal stage 2, `ipa host_del`, needs a Kerberos ticket of an account
// that may delete hosts: the one in the default credentials cache (kinit
// ACCOUNT beforehand), or, with -u ACCOUNT, one that the program gets itself
// into a private cache that only the stages see.

// A private credentials cache: a FILE cache in a fresh folder (mode 0700,
// its owner this process's user: root) made under `parent`, for one run.
// The folder and everything in it are removed when this is destroyed, and,
// should the program end by a stop signal first, just before it does
// (at_stop_end). One at a time in a process.
class PrivateCache {
public:
    explicit PrivateCache(const std::string& parent = "/run");
    ~PrivateCache();
    PrivateCache(const PrivateCache&) = delete;
    PrivateCache& operator=(const PrivateCache&) = delete;

    // Whether the folder was made; error() says why not.
    bool ok() const { return !folder_.empty(); }
    const std::string& error() const { return error_; }
    // "FILE:FOLDER/ccache", the cache's name as KRB5CCNAME takes it.
    const std::string& name() const { return name_; }
    const std::string& folder() const { return folder_; }

    // Removes the folder and what it holds now; later calls do nothing.
    void remove();

private:
    std::string folder_, name_, error_;
};

// The console removal's credentials: what it proves before its first stage
// (prove) and the runner its stages run with (runner).
class RemovalTicket {
public:
    // `account`: -u as given (nullopt: the default cache); `password`: its
    // password, from -p or the prompt, or nullopt with `no_password_reason`
    // saying why none could be had. The private cache, for an account, is
    // made under `parent` when prove() runs. The password is wiped once
    // prove() has used it, or with the ticket; the private cache goes with
    // the ticket.
    RemovalTicket(std::optional<std::string> account, std::optional<Secret> password,
                  std::string no_password_reason = "", std::string parent = "/run");
    RemovalTicket(const RemovalTicket&) = delete;
    RemovalTicket& operator=(const RemovalTicket&) = delete;

    // The removal's pre-flight, run here (prove_removal_credentials):
    // nullopt when the stages will be let in; else what was found and what
    // to do, in Russian, one line. With an account its ticket is got into
    // the private cache, and the password wiped.
    std::optional<std::string> prove();

    // The stages' runner: run_command, with KRB5CCNAME naming the private
    // cache once prove() has made one; only the stages see it.
    Runner runner() const;

    // The private cache, when prove() made one.
    const PrivateCache* cache() const { return cache_ ? &*cache_ : nullptr; }

private:
    std::optional<std::string> account_;
    std::optional<Secret> password_;
    std::string no_password_reason_, parent_;
    std::optional<PrivateCache> cache_;
};
