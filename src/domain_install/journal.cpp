/*
 * Builds the journal entries of one run and hands each to a JournalSink as a list of "NAME=value"
 * texts. A RunJournal fixes the run id, the admin and the subject when it is made. Each of its
 * entry methods starts from common() with a message id and a priority, adds its own fields, puts a
 * one-line Russian MESSAGE last and sends the list at once. Nothing is buffered and no order is
 * enforced, so the caller must call started() first and finish with either ended() or refused().
 */
#include "domain_install/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <pwd.h>
#include <string.h>
#include <sys/uio.h>
#include <systemd/sd-id128.h>
// The place in this file that sends says nothing about a run.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>

// These ids tie entries to their texts in the message catalog, so a change here must be made there
// too. The constants are visible to other sources only because the header, included above,
// declares them extern; a const array at namespace scope is otherwise local to its file.
const char RUN_STARTED_ID[] = "fa7260c1204c4a38947785a11471c613";
const char STAGE_ENDED_ID[] = "8432bd407faf44d8b1d166ba115a486c";
const char RUN_ENDED_ID[] = "ecf4fb46c630459ebd5195eb8ab5a987";

namespace {

class SystemJournal : public JournalSink {
public:
    void send(const std::vector<std::string>& fields) override
    {
        // The iovecs only point into `fields`, which must stay unchanged until the call below
        // returns. The const_cast is there because iov_base is a plain void*; the bytes are only
        // read.
        std::vector<iovec> entry;
        entry.reserve(fields.size());
        for (const std::string& field : fields)
            entry.push_back({const_cast<char*>(field.data()), field.size()});
        // libsystemd picks the binary form for a value with a line end, and
        // a memory file for an entry too large for one datagram. Without a
        // journal it returns an error, and the record is simply lost.
        sd_journal_sendv(entry.data(), static_cast<int>(entry.size()));
    }
};

// Looks the uid up in the user database and falls back to its decimal number when the lookup
// fails, finds nobody or gives an empty name. `pw_name` points into `buffer`, so the name is
// copied into the returned string before the buffer goes.
std::string user_name(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry, *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

// A whole decimal uid, or nullopt.
std::optional<uid_t> parse_uid(const std::string& text)
{
    // Ten digits are enough for the largest 32-bit uid and keep strtoull far from overflow:
    // 9999999999 gets past this line and is turned down by the range test below. Signs and spaces
    // are rejected here, which strtoull itself would accept.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > 4294967295ULL)
        return std::nullopt;
    return static_cast<uid_t>(value);
}

// Keeps MESSAGE on one line whatever a value holds.
std::string one_line(const std::string& text)
{
    std::string out;
    // The bytes must be read as unsigned: with a signed char, the bytes of Cyrillic UTF-8 letters
    // would be negative, fall below 0x20 and be escaped.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            // Room for a backslash, "x", two digits and the closing NUL: a line feed becomes \x0a.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string signal_name(int sig)
{
    // sigabbrev_np gives the name without its prefix, "TERM" for 15, and null for a number it does
    // not know, which is then shown as digits.
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

// The value of KORVANA_JOIN_ACTION. A new Action needs a case both here and in words(); without
// one, the field and the message phrases come out empty.
const char* action_field(Action action)
{
    switch (action) {
    case Action::join: return "join";
    case Action::remove: return "remove";
    case Action::reboot: return "reboot";
    case Action::check: return "check";
    }
    return "";
}

// The Russian words for an action: its noun phrase and the endings that
// agree with it.
struct ActionWords {
    const char* started;    // "Начат ввод компьютера в домен"
    const char* noun;       // "Ввод компьютера в домен"
    const char* succeeded;  // "завершен успешно"
    const char* failed;     // "не удался"
    const char* stopped;    // "прерван"
};

ActionWords words(Action action)
{
    switch (action) {
    case Action::join:
        return {"Начат ввод компьютера в домен", "Ввод компьютера в домен", "завершен успешно",
                "не удался", "прерван"};
    case Action::remove:
        return {"Начат вывод компьютера из домена", "Вывод компьютера из домена",
                "завершен успешно", "не удался", "прерван"};
    case Action::reboot:
        return {"Начата перезагрузка компьютера", "Перезагрузка компьютера",
                "запущена успешно", "не удалась", "прервана"};
    case Action::check:
        return {"Начата проверка перед вводом в домен", "Проверка перед вводом в домен",
                "пройдена", "не пройдена", "прервана"};
    }
    return {"", "", "", "", ""};
}

} // namespace

JournalSink& system_journal()
{
    // Made on the first call and kept until the program exits, so it outlives a RunJournal that
    // holds a reference to it, as long as that one is not itself static.
    static SystemJournal journal;
    return journal;
}

std::string new_run_id()
{
    sd_id128_t id;
    if (sd_id128_randomize(&id) < 0) {
        // Without the kernel's randomness there is still a run to record;
        // an id unique enough to find it by is better than none.
        const uint64_t parts[2] = {static_cast<uint64_t>(getpid()),
                                   static_cast<uint64_t>(std::time(nullptr))};
        // Two 8-byte numbers fill the 16 bytes of the id exactly.
        std::memcpy(id.bytes, parts, sizeof id.bytes);
    }
    char text[SD_ID128_STRING_MAX];
    return sd_id128_to_string(id, text);
}

std::string admin_name(const char* sudo_user, const char* pkexec_uid,
                       std::optional<uid_t> login_uid, uid_t real_uid)
{
    // The name from sudo is used as given, with no lookup; an empty variable counts as unset and
    // lets the next source decide.
    if (sudo_user && *sudo_user)
        return sudo_user;
    if (pkexec_uid && *pkexec_uid) {
        if (std::optional<uid_t> uid = parse_uid(pkexec_uid))
            return user_name(*uid);
        return pkexec_uid;
    }
    if (login_uid)
        return user_name(*login_uid);
    return user_name(real_uid);
}

std::string this_admin()
{
    std::optional<uid_t> login_uid;
    std::ifstream file("/proc/self/loginuid");
    std::string text;
    // When the file cannot be read, login_uid stays unset and admin_name goes on to the real uid.
    if (file >> text) {
        login_uid = parse_uid(text);
        if (login_uid && *login_uid == static_cast<uid_t>(4294967295U))
            login_uid.reset();  // never logged in: a service, a boot script
    }
    return admin_name(std::getenv("SUDO_USER"), std::getenv("PKEXEC_UID"), login_uid, getuid());
}

RunJournal::RunJournal(JournalSink& sink, Action action, FrontEnd front_end, RunSubject subject,
                       std::string run_of, std::optional<std::string> admin)
    : sink_(sink)
    , action_(action)
    , front_end_(front_end)
    , subject_(std::move(subject))
    , run_of_(std::move(run_of))
    , admin_(admin ? std::move(*admin) : this_admin())
    , run_id_(new_run_id())
{
}

// The fields shared by every entry of the run. A subject value that is present but empty is still
// sent, as "KORVANA_JOIN_DOMAIN=", while an absent one sends no field; this keeps "not given"
// apart from "does not apply".
std::vector<std::string> RunJournal::common(const char* message_id, int priority) const
{
    std::vector<std::string> fields = {
        std::string("MESSAGE_ID=") + message_id,
        "PRIORITY=" + std::to_string(priority),
        "SYSLOG_IDENTIFIER=korvana-join",
        "KORVANA_JOIN_RUN=" + run_id_,
        std::string("KORVANA_JOIN_ACTION=") + action_field(action_),
        std::string("KORVANA_JOIN_FRONT_END=") +
            (front_end_ == FrontEnd::console ? "console" : "wizard"),
        "KORVANA_JOIN_ADMIN=" + admin_,
    };
    if (subject_.domain)
        fields.push_back("KORVANA_JOIN_DOMAIN=" + *subject_.domain);
    if (subject_.account)
        fields.push_back("KORVANA_JOIN_ACCOUNT=" + *subject_.account);
    if (subject_.host)
        fields.push_back("KORVANA_JOIN_HOST=" + *subject_.host);
    if (!run_of_.empty())
        fields.push_back("KORVANA_JOIN_RUN_OF=" + run_of_);
    return fields;
}

void RunJournal::started()
{
    std::string message = words(action_).started;
    // The first detail follows a colon and the later ones a comma. With only the host pc1 and the
    // admin root, a removal reads "Начат вывод компьютера из домена: компьютер «pc1»,
    // администратор root."
    const char* separator = ": ";
    auto detail = [&](const char* what, const std::optional<std::string>& value) {
        if (value && !value->empty()) {
            message += separator + std::string(what) + " «" + *value + "»";
            separator = ", ";
        }
    };
    detail("домен", subject_.domain);
    detail("компьютер", subject_.host);
    detail("учетная запись", subject_.account);
    message += separator + std::string("администратор ") + admin_ + ".";

    std::vector<std::string> fields = common(RUN_STARTED_ID, 6);
    fields.push_back("MESSAGE=" + one_line(message));
    sink_.send(fields);
}

void RunJournal::stage_ended(std::size_t number, std::size_t count, const std::string& shown,
                             int status, std::chrono::milliseconds duration, Verdict verdict)
{
    // A negative status stands for death by a signal: -9 is worded as SIGKILL here, while
    // KORVANA_JOIN_STATUS keeps the -9.
    std::string message = "Этап " + std::to_string(number) + " из " + std::to_string(count);
    if (status < 0)
        message += " завершился по сигналу " + signal_name(-status);
    else
        message += " завершился с кодом " + std::to_string(status);
    if (verdict == Verdict::tolerated)
        message += " (допускается: программа ввода в домен назвала сервер)";
    message += ": " + shown;

    // The status is looked at before the verdict, so 0 gives 6 whatever the verdict says.
    int priority = status == 0 ? 6 : verdict == Verdict::tolerated ? 4 : 3;
    std::vector<std::string> fields = common(STAGE_ENDED_ID, priority);
    fields.push_back("KORVANA_JOIN_STAGE=" + std::to_string(number));
    fields.push_back("KORVANA_JOIN_STAGES=" + std::to_string(count));
    fields.push_back("KORVANA_JOIN_COMMAND=" + shown);
    fields.push_back("KORVANA_JOIN_STATUS=" + std::to_string(status));
    fields.push_back("KORVANA_JOIN_DURATION_MS=" + std::to_string(duration.count()));
    fields.push_back("MESSAGE=" + one_line(message));
    sink_.send(fields);
}

// Turns the outcome into one closing entry. `stage` 0 means that no stage is to be named, and
// `shown` is used for a failure only.
void RunJournal::ended(Outcome outcome, std::size_t stage, const std::string& shown, int signal)
{
    const ActionWords w = words(action_);
    std::string message = w.noun;
    std::vector<std::string> fields = common(RUN_ENDED_ID, outcome == Outcome::success ? 6 : 3);
    switch (outcome) {
    case Outcome::success:
        fields.push_back("KORVANA_JOIN_OUTCOME=success");
        message += std::string(" ") + w.succeeded + ".";
        break;
    case Outcome::failed:
        fields.push_back("KORVANA_JOIN_OUTCOME=failed");
        message += std::string(" ") + w.failed;
        // A failure has three forms: at stage 2 the message names the stage and its command and
        // KORVANA_JOIN_FAILED_STAGE=2 is added; with stage 0 and a reason, only the reason
        // follows; with neither, the phrase just gets its full stop.
        if (stage > 0) {
            fields.push_back("KORVANA_JOIN_FAILED_STAGE=" + std::to_string(stage));
            message += ": ошибка на этапе " + std::to_string(stage) + ": " + shown;
        } else if (!shown.empty()) {
            message += ": " + shown;
        } else {
            message += ".";
        }
        break;
    case Outcome::stopped:
        fields.push_back("KORVANA_JOIN_OUTCOME=stopped");
        fields.push_back("KORVANA_JOIN_SIGNAL=" + std::to_string(signal));
        message += std::string(" ") + w.stopped + " сигналом " + signal_name(signal);
        if (stage > 0)
            message += " на этапе " + std::to_string(stage);
        message += ".";
        break;
    }
    fields.push_back("MESSAGE=" + one_line(message));
    sink_.send(fields);
}

const char CHECK_ENDED_ID[] = "c070500725e74d9ab092d02500365778";

void RunJournal::check_ended(const std::string& id, const std::string& verdict,
                             const std::string& detail, const std::string& advice)
{
    // Verdict texts other than "failed" and "warning" get 6, "skipped" among them.
    const int priority = verdict == "failed" ? 3 : verdict == "warning" ? 4 : 6;
    std::vector<std::string> fields = common(CHECK_ENDED_ID, priority);
    fields.push_back("KORVANA_JOIN_CHECK=" + id);
    fields.push_back("KORVANA_JOIN_VERDICT=" + verdict);
    fields.push_back("KORVANA_JOIN_DETAIL=" + detail);
    // The advice goes into its own field only; MESSAGE does not repeat it.
    if (!advice.empty())
        fields.push_back("KORVANA_JOIN_ADVICE=" + advice);
    fields.push_back("MESSAGE=" + one_line("Проверка " + id + ": " + verdict + ": " + detail));
    sink_.send(fields);
}

void RunJournal::refused(const std::string& held_by_pid, const std::string& held_by_run,
                         const std::string& reason)
{
    // Shares its message id with ended(), so a search for ends of runs finds refusals too, told
    // apart by the outcome and by priority 4.
    std::vector<std::string> fields = common(RUN_ENDED_ID, 4);
    fields.push_back("KORVANA_JOIN_OUTCOME=refused");
    // Both are empty when the lock could not be tried at all, since MachineLock::take clears the
    // holder first; the entry then carries only the reason.
    if (!held_by_pid.empty())
        fields.push_back("KORVANA_JOIN_HELD_BY_PID=" + held_by_pid);
    if (!held_by_run.empty())
        fields.push_back("KORVANA_JOIN_HELD_BY_RUN=" + held_by_run);
    fields.push_back("MESSAGE=" + one_line(std::string(words(action_).noun) + " не выполняется: " + reason));
    sink_.send(fields);
}
