#include <csignal>
#include <iostream>
#include <optional>

#include "console_app/command_line.h"
#include "console_app/console_hint.h"
#include "console_app/install.h"
#include "common/password_prompt.h"
#include "console_app/redact_filter.h"
#include "console_app/remove.h"
#include "console_app/removal_ticket.h"
#include "domain_install/machine_lock.h"
#include "common/output.h"
#include "domain_install/root.h"
#include "domain_install/run_child.h"
#include "common/start_up.h"
#include "domain_install/utils.h"
#ifdef KORVANA_GUI
#include "gui_app/gui_app.h"
#endif

// The console's password values, where its own parser takes them.
static std::vector<SecretPlace> console_passwords(const std::vector<std::string>& words)
{
    std::vector<SecretPlace> secrets;
    for (const ValuePlace& place : password_places(words))
        secrets.push_back({place.word, place.offset});
    return secrets;
}

// The password, asked on the terminal when -p did not give it: for a join,
// and for a removal only for the account whose ticket it gets itself (-u).
// False when the prompt was cancelled; when no terminal could ask,
// `no_password_reason` says so.
static bool take_password(Options& options, std::string& no_password_reason)
{
    if (options.password || (options.remove && !options.account))
        return true;
    TypedPassword typed = ask_password(options.account);
    if (typed.outcome == TypedPassword::Cancelled)
        return false;
    if (typed.outcome == TypedPassword::Typed)
        options.password = typed.text.text();  // as if given with -p, and taken out as that is
    else
        no_password_reason = "пароль не задан (-p), а спросить его негде (нет терминала)";
    return true;
}

// Without -i: the wizard, which takes nothing from the command line (a -p
// given to it is wiped); its runs go through the program's launcher. The
// status to end with.
static int start_wizard(int& argc, char** argv, Options& options)
{
    if (options.password)
        wipe(*options.password);
#ifdef KORVANA_GUI
    Launcher launcher;
    return start_gui_app(argc, argv, launcher, running_as_root());
#else
    (void)argc;
    (void)argv;
    complain() << NO_WIZARD_MESSAGE << std::endl;
    return 1;
#endif
}

int main(int argc, char** argv)
{
    // Before anything else: the standard descriptors open, no core dump,
    // and the password masked in our own command line before any journal
    // entry can copy it (_CMDLINE).
    std::vector<std::string> words = harden_start_up(argc, argv, console_passwords);
    // A reader of our output that goes away (`| head -1`) must not kill a
    // run halfway: a failed write is handled where it happens instead, and
    // the stages get SIGPIPE back.
    std::signal(SIGPIPE, SIG_IGN);
    // The Ansible module's filter: standard input redacted, nothing else.
    if (words.size() == 1 && words[0] == REDACT_OPTION)
        return redact_filter(0, 1);
    // A stop signal ends the running stage, all of it, before the program.
    forward_stop_signals();
    // The wizard's stage child (see run_child.h), before any parsing: the
    // console's options stay exactly as they are.
    if (std::optional<int> status = stage_child_main())
        return *status;
    // The runner of the console's stages (the wizard's run in its stage
    // child, through the same run_command). A stage that a stop signal ended
    // is recorded in the journal before the program ends by that signal (see
    // run_stages).
    const Runner run = run_command;

    Options options = parse_args(program_name(argc > 0 ? argv[0] : nullptr), words);
    for (std::string& word : words)
        wipe(word);  // the password among them is in the options now
    if (!options.gui)
        return start_wizard(argc, argv, options);
    if (!running_as_root()) {
        complain() << ROOT_REQUIRED_MESSAGE << std::endl;
        return 1;
    }
    // One run of stages at a time on this machine: taken before anything is
    // asked or changed, and held until the program ends.
    MachineLock lock;
    {
        const JoinData given = make_join_data(options);
        const RunSubject subject = options.remove ? RunSubject{}
                                                  : RunSubject{given.domain_name, given.login, given.host};
        if (const int refused = take_or_refuse(lock, options.remove ? Action::remove : Action::join,
                                               FrontEnd::console, subject, system_journal()))
            return refused;
    }
    std::string no_password_reason;
    if (!take_password(options, no_password_reason)) {
        complain() << PASSWORD_CANCELLED_MESSAGE << std::endl;
        return 1;
    }
    // The join's record, its password escaped. From here on the password is
    // held in Secrets only, each wiped when its holder is done with it.
    const JoinData data = make_join_data(options);
    const std::optional<Secret> password = take_secret(options.password);
    // With -u, the ticket goes into a private cache that this holds, and that
    // goes with it whatever way the program ends. It gets a password of its
    // own, wiped once the ticket is got.
    std::optional<Secret> tickets_password;
    if (options.remove && password)
        tickets_password.emplace(password->text());
    RemovalTicket ticket(options.remove ? options.account : std::nullopt, std::move(tickets_password),
                         no_password_reason);
    try {
        if (options.remove)
            remove_from_domain(options.account, password, [&ticket] { return ticket.prove(); }, options.reboot,
                               [&ticket](const std::string& command) { return ticket.runner()(command); },
                               system_journal(), &lock);
        else
            add_to_domain(data, options.reboot, run, system_journal(), &lock);
    } catch (const BashException& e) {
        std::cerr << program_name(argv[0]) << ": " << e.what() << std::endl;
        return 1;
    } catch (const HostNameError& e) {
        std::cerr << program_name(argv[0]) << ": " << e.what() << std::endl;
        return 1;
    } catch (const RemovalRefused& e) {
        std::cerr << program_name(argv[0]) << ": " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
