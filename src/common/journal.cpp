/*
 * Records a run as structured entries for the systemd journal. RunJournal turns each event into a
 * list of NAME=value fields: common supplies those the run's entries share, the event adds its own
 * and a Russian MESSAGE, and send redacts the values before handing the list to the sink.
 * NativeJournal, the sink behind system_journal, encodes the list and sends it as one datagram, or
 * in a memory file when that is too large. Its socket opens at the first entry, and after one
 * timed-out wait later sends do not wait, so a stuck journal delays a run once rather than at each
 * entry.
 */
#include "common/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include "common/output.h"
#include "common/stage_signals.h"

// These ids go out as MESSAGE_ID, one for each kind of entry. Searches match on them, so a changed
// id no longer finds the entries already stored under the old one.
const char RUN_STARTED_ID[] = "fa7260c1204c4a38947785a11471c613";
const char STAGE_PASSED_ID[] = "9dbec893ea354deaa5165f5554002c37";
const char STAGE_TOLERATED_ID[] = "33b281a365da4be29f63e0acc647c56c";
const char STAGE_FAILED_ID[] = "f97febcfac554ca68a9140ab93541f6e";
const char RUN_ENDED_ID[] = "ecf4fb46c630459ebd5195eb8ab5a987";
const char CHECK_ENDED_ID[] = "c070500725e74d9ab092d02500365778";

// The LOG_ constants hold the facility shifted left by three bits: LOG_AUTHPRIV is 80, and common
// sends 80 >> 3 = 10.
const int JOURNAL_FACILITY = LOG_AUTHPRIV;

namespace {

// The longest wait for the journal to take one entry.
const timeval SEND_BOUND = {0, 100 * 1000};

// getpwuid_r stores the strings in the buffer, so the name is copied out before the buffer is
// freed. An unknown uid, a failed lookup and an empty name all fall back to the number.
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
    // strtoull by itself would accept a sign, leading spaces or trailing text, so anything but
    // digits is refused first. Ten digits can still exceed 32 bits, which the comparison below
    // catches.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > 4294967295ULL)
        return std::nullopt;
    return static_cast<uid_t>(value);
}

std::string signal_name(int sig)
{
    // The abbreviation comes without its prefix: 15 gives "TERM" and so "SIGTERM". A number with
    // no abbreviation gives null and is shown as digits.
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

const char* action_field(Action action)
{
    switch (action) {
    case Action::join: return "join";
    case Action::remove: return "remove";
    case Action::reboot: return "reboot";
    case Action::check: return "check";
    case Action::state: return "state";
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
    const char* refused;    // "отклонен"
};

// The words are chosen per action because Russian endings follow the noun's gender: "Ввод" is
// "прерван", but "Перезагрузка" is "прервана". A new action needs its own row here and its own
// value in action_field, or both come out empty.
ActionWords words(Action action)
{
    switch (action) {
    case Action::join:
        return {"Начат ввод компьютера в домен", "Ввод компьютера в домен", "завершен успешно",
                "не удался", "прерван", "отклонен"};
    case Action::remove:
        return {"Начат вывод компьютера из домена", "Вывод компьютера из домена",
                "завершен успешно", "не удался", "прерван", "отклонен"};
    case Action::reboot:
        return {"Начата перезагрузка компьютера", "Перезагрузка компьютера",
                "запущена успешно", "не удалась", "прервана", "отклонена"};
    case Action::check:
        return {"Начата проверка перед вводом в домен", "Проверка перед вводом в домен",
                "пройдена", "не пройдена", "прервана", "отклонена"};
    case Action::state:
        return {"Начата проверка состояния ввода в домен", "Проверка состояния ввода в домен",
                "пройдена", "не пройдена", "прервана", "отклонена"};
    }
    return {"", "", "", "", "", ""};
}


} // namespace

// --- Sending -------------------------------------------------------------------

std::string native_entry(const std::vector<std::string>& fields)
{
    std::string entry;
    for (const std::string& field : fields) {
        std::string::size_type eq = field.find('=');
        if (eq == std::string::npos)
            continue;  // not a field
        std::string_view value(field.data() + eq + 1, field.size() - eq - 1);
        // A value without a line end goes as plain "NAME=value". One that has a line end needs the
        // binary form: the name, a line end, the length as 8 bytes, the value, a line end.
        // "MESSAGE=a\nb" becomes "MESSAGE\n", the bytes 03 00 00 00 00 00 00 00, then "a\nb\n".
        if (value.find('\n') == std::string_view::npos) {
            entry += field;
            entry += '\n';
            continue;
        }
        entry.append(field, 0, eq);
        entry += '\n';
        uint64_t size = value.size();
        // The format wants the length lowest byte first; shifting gives that order whatever the
        // machine's own byte order.
        for (int i = 0; i < 8; ++i)
            entry += static_cast<char>(size >> (8 * i) & 0xff);
        entry += value;
        entry += '\n';
    }
    return entry;
}

NativeJournal::NativeJournal(std::string socket_path) : socket_path_(std::move(socket_path)) {}

NativeJournal::~NativeJournal()
{
    if (fd_ >= 0)
        close(fd_);
}

void NativeJournal::send(const std::vector<std::string>& fields)
{
    if (fd_ < 0) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && fd_ <= 2) {
            // A standard descriptor that was closed: never ours to take
            // (harden_start_up prevents this in the program itself).
            int lifted = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
            // The low descriptor is released whether or not the copy succeeded. If it did not, fd_
            // becomes -1, this entry is given up and the next send opens a socket again.
            close(fd_);
            fd_ = lifted;
        }
        if (fd_ < 0)
            return;
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &SEND_BOUND, sizeof SEND_BOUND);
        // Room for a large datagram where the system allows it; a larger
        // entry goes in a memory file.
        int size = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    const std::string entry = native_entry(fields);
    // Until the first stall a send may block for up to SEND_BOUND. Afterwards MSG_DONTWAIT makes
    // it return at once, though each entry is still tried, so a journal that recovers gets the
    // later ones.
    const int flags = stalled_ ? MSG_DONTWAIT : 0;
    errno = 0;
    bool sent = send_datagram(entry, flags);
    // The datagram did not fit the socket's limits or the buffers available. The same entry is
    // tried once more as a memory file, where the message itself carries just a descriptor.
    if (!sent && (errno == EMSGSIZE || errno == ENOBUFS))
        sent = send_memfd(entry, flags);
    // EAGAIN is what both an expired SO_SNDTIMEO and a full queue under MSG_DONTWAIT report. Other
    // errors, such as a socket path that does not exist, end here without a warning and are not
    // counted in dropped_.
    if (sent || (errno != EAGAIN && errno != EWOULDBLOCK))
        return;  // taken, or no journal to take it
    ++dropped_;
    // The flag is set before the warning is written and is not cleared here, so the warning
    // appears once for this sink however many entries are lost.
    if (!stalled_) {
        stalled_ = true;
        const std::string warning = std::string(ERROR_PREFIX) +
                                    "системный журнал не принимает записи; запись об этом запуске "
                                    "будет неполной, работа продолжается.\n";
        // A reader of ours that has stopped reading must not hold a stop.
        write_unless_stopped(STDERR_FILENO, warning.data(), warning.size());
    }
}

namespace {

bool send_to(int fd, const std::string& path, const void* data, size_t size, int flags,
             int memfd = -1)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its closing NUL. sun_path holds 108 bytes on Linux, so 107
    // characters fit and 108 are refused.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    iovec part = {const_cast<void*>(data), size};
    msghdr message = {};
    message.msg_name = &address;
    message.msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    // An entry in a memory file travels with no data bytes at all: the message then has no data
    // part and carries the descriptor alone.
    message.msg_iov = size ? &part : nullptr;
    message.msg_iovlen = size ? 1 : 0;
    // The buffer is accessed through a cmsghdr pointer, so it needs that type's alignment;
    // CMSG_SPACE includes the padding that CMSG_LEN leaves out.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (memfd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &memfd, sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE that could end
        // the process. A send interrupted by a signal is repeated; any other failure goes back
        // with errno set for NativeJournal::send to read.
        if (sendmsg(fd, &message, flags | MSG_NOSIGNAL) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

bool NativeJournal::send_datagram(const std::string& entry, int flags)
{
    return send_to(fd_, socket_path_, entry.data(), entry.size(), flags);
}

bool NativeJournal::send_memfd(const std::string& entry, int flags)
{
    // The journal takes a sealed memory file whose contents are the entry.
    int memfd = memfd_create("korvana-join-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memfd < 0)
        return false;
    if (!write_all(memfd, entry.data(), entry.size())) {
        close(memfd);
        return false;
    }
    // The seals come after the writing, since F_SEAL_WRITE forbids any further write. Together
    // they fix the size and contents, and F_SEAL_SEAL fixes the set of seals, so the receiver can
    // read the file knowing that it will not change.
    bool sent = fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0 &&
                send_to(fd_, socket_path_, nullptr, 0, flags, memfd);
    // close may overwrite errno, and the caller still needs the value from the send to tell a
    // stall from other failures.
    int saved = errno;
    close(memfd);
    errno = saved;
    return sent;
}

JournalSink& system_journal()
{
    // Built on first use and shared by all callers in the process, so a stall met by one run also
    // keeps the next from waiting.
    static NativeJournal journal;
    return journal;
}

// --- Texts -----------------------------------------------------------------------

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t length;
    uint32_t point, least;
    if (c < 0x80)
        return 1;
    // Lead bytes c0 and c1 could only begin overlong forms, and those above f4 only points past
    // U+10FFFF, so none of them is accepted. For d0 98 the lead gives 0x10 and the next byte 0x18:
    // 0x10 << 6 | 0x18 is U+0418.
    if (c >= 0xc2 && c <= 0xdf)
        length = 2, point = c & 0x1f, least = 0x80;
    else if (c >= 0xe0 && c <= 0xef)
        length = 3, point = c & 0x0f, least = 0x800;
    else if (c >= 0xf0 && c <= 0xf4)
        length = 4, point = c & 0x07, least = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
    // from reading past the view.
    if (i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        point = point << 6 | (next & 0x3f);
    }
    // The right number of bytes is not enough: e0 80 80 decodes to 0, below the least value for
    // three bytes, and ed a0 80 decodes to the surrogate U+D800. Both are refused.
    if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return 0;
    return length;
}

} // namespace

// Makes text fit for one line of a log: valid printable UTF-8 passes through, while control
// characters and broken bytes become visible escapes, a line end turning into \x0a. Backslashes
// already in the text are left alone, so the result is for reading and cannot be decoded back with
// certainty.
std::string message_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = utf8_length(text, i);
        // C1 controls (U+0080 to U+009F, such as CSI) steer a terminal as
        // the C0 ones do.
        const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
        // One byte is escaped at a time. For the pair c2 9b the first pass writes \xc2; the next
        // finds 9b alone, which is no valid start, and writes \x9b.
        if (length == 0 || c < 0x20 || c == 0x7f || c1) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string reason_tail(std::string_view text, const Redactor& redactor)
{
    // The redactor gets the whole text and does the cutting itself. A cut made before this call
    // could split a password, and the remaining half would no longer match it.
    return redactor.tail(text, REASON_KEPT);
}

std::string new_run_id()
{
    sd_id128_t id;
    if (sd_id128_randomize(&id) < 0) {
        // Without the kernel's randomness there is still a run to record;
        // an id unique enough to find it by is better than none.
        const uint64_t parts[2] = {static_cast<uint64_t>(getpid()),
                                   static_cast<uint64_t>(std::time(nullptr))};
        // Two 8-byte parts fill the 16 bytes of the id exactly.
        std::memcpy(id.bytes, parts, sizeof id.bytes);
    }
    char text[SD_ID128_STRING_MAX];
    return sd_id128_to_string(id, text);
}

std::string admin_name(const char* sudo_user, const char* pkexec_uid,
                       std::optional<uid_t> login_uid, uid_t real_uid)
{
    // The order matters: under sudo or pkexec the real uid is normally root's, so it is the last
    // resort. A PKEXEC_UID that is not a number is recorded as it stands rather than passed over.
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
    // Extraction stops at white space, so a line end does not reach parse_uid. If the file cannot
    // be read, login_uid stays unset and the real uid is used.
    if (file >> text) {
        login_uid = parse_uid(text);
        if (login_uid && *login_uid == static_cast<uid_t>(4294967295U))
            login_uid.reset();  // never logged in: a service, a boot script
    }
    return admin_name(std::getenv("SUDO_USER"), std::getenv("PKEXEC_UID"), login_uid, getuid());
}

namespace {

// The machine's name as the system reports it, or nullopt.
std::optional<std::string> machine_name()
{
    // gethostname need not terminate a name that it cuts, so the last byte of the zeroed buffer is
    // kept out of its reach.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return std::nullopt;
    return std::string(name);
}

// A time as journalctl's --since and --until take it: "@" and the seconds
// since the epoch, to the microsecond.
std::string journal_time(std::chrono::system_clock::time_point when)
{
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    char text[40];
    // The fraction is padded to six digits: 1700000000000042 microseconds become
    // "@1700000000.000042". Without the padding the fraction would read as .42.
    std::snprintf(text, sizeof text, "@%lld.%06lld", micros / 1000000, micros % 1000000);
    return text;
}

} // namespace

void RunJournal::add_window(std::vector<std::string>& fields) const
{
    // The run's time so far, counted back from the wall clock's now on the
    // monotonic clock, so that a clock stepped back meanwhile (a join tool
    // that synchronises it) cannot invert the window; and a second more for
    // what the system logs in answer to its last stage.
    const auto now = std::chrono::system_clock::now();
    const auto took = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::steady_clock::now() - began_);
    // For a run that began 90 seconds ago with the wall clock now at 12:00:00, the window is
    // 11:58:30 to 12:00:01, whatever the wall clock showed at the start.
    fields.push_back("KORVANA_JOIN_SINCE=" + journal_time(now - took));
    fields.push_back("KORVANA_JOIN_UNTIL=" + journal_time(now + std::chrono::seconds(1)));
}

// An admin that is given is used as it is, even when empty; this_admin is asked only for nullopt.
// The subject is moved into subject_, so the body must read the member and not the parameter.
RunJournal::RunJournal(JournalSink& sink, Action action, FrontEnd front_end, RunSubject subject,
                       std::string run_of, std::optional<std::string> admin)
    : sink_(sink)
    , action_(action)
    , front_end_(front_end)
    , subject_(std::move(subject))
    , run_of_(std::move(run_of))
    , admin_(admin ? std::move(*admin) : this_admin())
    , run_id_(new_run_id())
    , began_(std::chrono::steady_clock::now())
{
    // A check is a join's pre-flight: it names the host as the join would.
    if (action_ == Action::join || action_ == Action::check) {
        host_ = subject_.host;
        if (subject_.host && !subject_.host->empty() && subject_.domain && !subject_.domain->empty())
            fqdn_ = *subject_.host + "." + *subject_.domain;
        return;
    }
    // The other actions concern this machine, so a host missing from the subject is filled in from
    // the system. If that fails too, the entries go out without host fields.
    std::optional<std::string> name = subject_.host ? subject_.host : machine_name();
    if (!name)
        return;
    // "pc1.corp.example" gives the host "pc1" and the whole as fqdn_. A plain "pc1" has no dot, so
    // substr takes all of it and fqdn_ stays unset.
    std::string::size_type dot = name->find('.');
    host_ = name->substr(0, dot);
    if (dot != std::string::npos)
        fqdn_ = *name;
}

// The event methods all send through here, so this is where secrets are removed from their fields.
// Only the part after the first '=' is redacted, which keeps field names whole. MESSAGE arrives
// already escaped by message_text, so the redactor sees \x0a where the text had a line end.
void RunJournal::send(std::vector<std::string> fields) const
{
    if (!redactor_.empty()) {
        for (std::string& field : fields) {
            const std::size_t eq = field.find('=');
            if (eq != std::string::npos)
                field.replace(eq + 1, std::string::npos, redactor_.redact(std::string_view(field).substr(eq + 1)));
        }
    }
    sink_.send(fields);
}

std::vector<std::string> RunJournal::common(const char* message_id, int priority) const
{
    std::vector<std::string> fields = {
        std::string("MESSAGE_ID=") + message_id,
        "PRIORITY=" + std::to_string(priority),
        "SYSLOG_FACILITY=" + std::to_string(JOURNAL_FACILITY >> 3),
        "SYSLOG_IDENTIFIER=korvana-join",
        "KORVANA_JOIN_RUN=" + run_id_,
        std::string("KORVANA_JOIN_ACTION=") + action_field(action_),
        std::string("KORVANA_JOIN_FRONT_END=") +
            (front_end_ == FrontEnd::console ? "console" : "wizard"),
        "KORVANA_JOIN_ADMIN=" + admin_,
    };
    // An unset value leaves its field out, while a set but empty one is sent as an empty field, so
    // the two can be told apart in the journal.
    if (subject_.domain)
        fields.push_back("KORVANA_JOIN_DOMAIN=" + *subject_.domain);
    if (subject_.account)
        fields.push_back("KORVANA_JOIN_ACCOUNT=" + *subject_.account);
    if (host_)
        fields.push_back("KORVANA_JOIN_HOST=" + *host_);
    if (fqdn_)
        fields.push_back("KORVANA_JOIN_FQDN=" + *fqdn_);
    if (!run_of_.empty())
        fields.push_back("KORVANA_JOIN_RUN_OF=" + run_of_);
    return fields;
}

void RunJournal::started()
{
    std::string message = words(action_).started;
    // The first detail that is present follows a colon and the later ones a comma. With only a
    // domain the text ends "в домен: домен «corp», администратор root."; with no details the colon
    // goes before the administrator.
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

    std::vector<std::string> fields = common(RUN_STARTED_ID, LOG_INFO);
    fields.push_back("MESSAGE=" + message_text(message));
    send(std::move(fields));
}

void RunJournal::stage_ended(std::size_t number, std::size_t count, const std::string& shown,
                             int status, std::chrono::milliseconds duration, Verdict verdict,
                             const StageReason& reason)
{
    std::string message = "Этап " + std::to_string(number) + " из " + std::to_string(count);
    // A negative status is a signal number negated: -15 reads as SIGTERM in the message, while
    // KORVANA_JOIN_STATUS keeps the -15.
    if (status < 0)
        message += " завершился по сигналу " + signal_name(-status);
    else
        message += " завершился с кодом " + std::to_string(status);
    if (verdict == Verdict::tolerated)
        message += " (допускается: программа ввода в домен назвала сервер)";
    message += ": " + shown;

    const char* id = verdict == Verdict::passed      ? STAGE_PASSED_ID
                     : verdict == Verdict::tolerated ? STAGE_TOLERATED_ID
                                                     : STAGE_FAILED_ID;
    const int priority = verdict == Verdict::passed ? LOG_INFO : verdict == Verdict::tolerated ? LOG_WARNING : LOG_ERR;
    std::vector<std::string> fields = common(id, priority);
    fields.push_back("KORVANA_JOIN_STAGE=" + std::to_string(number));
    fields.push_back("KORVANA_JOIN_STAGES=" + std::to_string(count));
    fields.push_back("KORVANA_JOIN_COMMAND=" + shown);
    fields.push_back("KORVANA_JOIN_STATUS=" + std::to_string(status));
    fields.push_back("KORVANA_JOIN_DURATION_MS=" + std::to_string(duration.count()));
    if (!reason.output.empty())
        fields.push_back("KORVANA_JOIN_STDOUT=" + reason.output);
    if (!reason.errors.empty())
        fields.push_back("KORVANA_JOIN_STDERR=" + reason.errors);
    // The time window points to what else the system logged around a problem, so a passed stage
    // goes without it.
    if (verdict != Verdict::passed)
        add_window(fields);
    // Only MESSAGE is escaped. The other fields keep their line ends, which native_entry carries
    // in its binary form.
    fields.push_back("MESSAGE=" + message_text(message));
    send(std::move(fields));
}

// The meaning of detail depends on the outcome and the stage. For a failure with a stage above 0
// it is that stage's command; for a failure with stage 0, or a refusal, it is the reason, printed
// with no full stop added. For a stop, only whether it is empty counts.
void RunJournal::ended(Outcome outcome, std::size_t stage, const std::string& detail, int signal,
                       int status, const std::vector<std::string>& extra)
{
    const ActionWords w = words(action_);
    std::string message = w.noun;
    // A refusal changed nothing: a warning, not an error of the machine.
    const int priority = outcome == Outcome::success   ? LOG_INFO
                         : outcome == Outcome::refused ? LOG_WARNING
                                                       : LOG_ERR;
    std::vector<std::string> fields = common(RUN_ENDED_ID, priority);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began_);
    switch (outcome) {
    case Outcome::success:
        fields.push_back("KORVANA_JOIN_OUTCOME=success");
        message += std::string(" ") + w.succeeded + ".";
        break;
    case Outcome::failed:
        fields.push_back("KORVANA_JOIN_OUTCOME=failed");
        message += std::string(" ") + w.failed;
        if (stage > 0) {
            fields.push_back("KORVANA_JOIN_FAILED_STAGE=" + std::to_string(stage));
            fields.push_back("KORVANA_JOIN_FAILED_COMMAND=" + detail);
            fields.push_back("KORVANA_JOIN_FAILED_STATUS=" + std::to_string(status));
            message += ": ошибка на этапе " + std::to_string(stage) + ": " + detail;
        } else if (!detail.empty()) {
            message += ": " + detail;
        } else {
            message += ".";
        }
        break;
    case Outcome::stopped:
        fields.push_back("KORVANA_JOIN_OUTCOME=stopped");
        if (stage > 0)
            fields.push_back("KORVANA_JOIN_STAGE=" + std::to_string(stage));
        fields.push_back("KORVANA_JOIN_SIGNAL=" + std::to_string(signal));
        message += std::string(" ") + w.stopped + " сигналом " + signal_name(signal);
        // An empty detail means that the signal came between stages: stage 3 with SIGTERM reads
        // "прерван сигналом SIGTERM после этапа 3.", and with a detail "на этапе 3.". Stage 0
        // names no stage.
        if (stage > 0)
            message += (detail.empty() ? " после этапа " : " на этапе ") + std::to_string(stage);
        message += ".";
        break;
    case Outcome::refused:
        fields.push_back("KORVANA_JOIN_OUTCOME=refused");
        message += std::string(" ") + w.refused + (detail.empty() ? "." : ": " + detail);
        break;
    }
    fields.push_back("KORVANA_JOIN_DURATION_MS=" + std::to_string(took.count()));
    add_window(fields);
    // The extra fields must already be in NAME=value form. They are not checked here, but they
    // pass through the redactor in send like the rest.
    fields.insert(fields.end(), extra.begin(), extra.end());
    fields.push_back("MESSAGE=" + message_text(message));
    send(std::move(fields));
}

void RunJournal::check_ended(const std::string& id, const std::string& verdict,
                             const std::string& detail, const std::string& advice)
{
    // Any verdict other than "failed" and "warning" is logged as information, so a new kind of
    // verdict that needs more notice has to be added here.
    const int priority = verdict == "failed" ? LOG_ERR : verdict == "warning" ? LOG_WARNING : LOG_INFO;
    std::vector<std::string> fields = common(CHECK_ENDED_ID, priority);
    fields.push_back("KORVANA_JOIN_CHECK=" + id);
    fields.push_back("KORVANA_JOIN_VERDICT=" + verdict);
    fields.push_back("KORVANA_JOIN_DETAIL=" + detail);
    if (!advice.empty())
        fields.push_back("KORVANA_JOIN_ADVICE=" + advice);
    fields.push_back("MESSAGE=" + message_text("Проверка " + id + ": " + verdict + ": " + detail));
    send(std::move(fields));
}

void RunJournal::refused(const std::string& held_by_pid, const std::string& held_by_run,
                         const std::string& reason)
{
    std::vector<std::string> holder;
    if (!held_by_pid.empty())
        holder.push_back("KORVANA_JOIN_HELD_BY_PID=" + held_by_pid);
    if (!held_by_run.empty())
        holder.push_back("KORVANA_JOIN_HELD_BY_RUN=" + held_by_run);
    // Stage, signal and status are 0 because nothing ran, and the refused case does not read them.
    // The holder's fields go along as extra, each left out when unknown.
    ended(Outcome::refused, 0, reason, 0, 0, holder);
}
