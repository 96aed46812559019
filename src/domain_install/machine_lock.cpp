#include "domain_install/machine_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ostream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

#include "common/output.h"
#include "common/admin.h"  // this_admin
#include "common/regular_file.h"
#include "common/run_journal.h"

namespace {

// The local time now as ISO 8601 with the offset: 2026-12-16T14:37:37+03:00.
std::string local_time_now()
{
    std::time_t now = std::time(nullptr);
    struct tm local = {};
    char text[40];
    if (!localtime_r(&now, &local) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return "";
    std::string stamp = text;
    if (stamp.size() >= 5)
        stamp.insert(stamp.size() - 2, ":");  // +0300 -> +03:00
    return stamp;
}

// The most that a lock file is read of: far more than its five lines.
constexpr std::size_t MOST_LOCK_FILE = 64 * 1024;

// What the lock file open on `fd` says, or "" when it cannot be read.
std::string read_fd(int fd)
{
    FileText file;
    read_regular_fd(fd, MOST_LOCK_FILE, file);
    return file.state == FileText::read ? file.text : "";
}

// What the lock file at `path` says, or "" when it cannot be read: no
// link followed, no wait on what is no regular file.
std::string read_lock_file(const std::string& path)
{
    FileText file = read_regular_file(path, MOST_LOCK_FILE, O_NOFOLLOW);
    return file.state == FileText::read ? file.text : "";
}

} // namespace

LockHolder parse_lock_holder(std::string_view content)
{
    LockHolder holder;
    while (!content.empty()) {
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq);
        std::string value(line.substr(eq + 1));
        if (key == "pid")
            holder.pid = value;
        else if (key == "front_end")
            holder.front_end = value;
        else if (key == "admin")
            holder.admin = value;
        else if (key == "since")
            holder.since = value;
        else if (key == "run")
            holder.run = value;
    }
    return holder;
}

std::string lock_content(const LockHolder& holder)
{
    return "pid=" + holder.pid + "\nfront_end=" + holder.front_end + "\nadmin=" + holder.admin +
           "\nsince=" + holder.since + "\nrun=" + holder.run + "\n";
}

std::string lock_refusal(const LockHolder& holder)
{
    std::string text = LOCK_HELD_MESSAGE;
    std::string details;
    auto add = [&](const char* what, const std::string& value) {
        if (value.empty())
            return;
        details += (details.empty() ? "" : ", ") + std::string(what) + " " + value;
    };
    add("процесс", holder.pid);
    add("интерфейс", holder.front_end);
    add("администратор", holder.admin);
    add("начат", holder.since);
    add("запуск", holder.run);
    text += details.empty() ? " (сведений о нём нет)" : " (" + details + ")";
    return text + ". Дождитесь его окончания и повторите.";
}

std::optional<LockHolder> lock_holder(const std::string& path)
{
    struct stat file = {};
    if (stat(path.c_str(), &file) != 0)
        return std::nullopt;
    // The kernel's list: one line a lock, many thousands on a busy machine.
    const FileText locks = read_regular_file("/proc/locks", std::size_t{64} << 20);
    std::istringstream lines(locks.text);
    std::string line;
    while (std::getline(lines, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; a waiter's line
        // has "->" after the number.
        char kind[16] = "", id[64] = "";
        long pid = 0;
        unsigned major_number = 0, minor_number = 0;
        unsigned long inode = 0;
        if (line.find("->") != std::string::npos ||
            std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %63s", kind, &pid, id) != 3 ||
            std::strcmp(kind, "FLOCK") != 0 ||
            std::sscanf(id, "%x:%x:%lu", &major_number, &minor_number, &inode) != 3)
            continue;
        if (major_number == major(file.st_dev) && minor_number == minor(file.st_dev) && inode == file.st_ino) {
            LockHolder holder = parse_lock_holder(read_lock_file(path));
            if (holder.pid.empty() && pid > 0)
                holder.pid = std::to_string(pid);
            return holder;
        }
    }
    return std::nullopt;
}

MachineLock::MachineLock(std::string path) : path_(std::move(path)) {}

MachineLock::~MachineLock()
{
    release();
}

MachineLock::Attempt MachineLock::take(FrontEnd front_end, const std::string& admin)
{
    release();
    holder_ = {};
    error_.clear();
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error_ = std::strerror(errno);
        return Attempt::failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            holder_ = parse_lock_holder(read_fd(fd));
        else
            error_ = std::strerror(error);
        close(fd);
        return error == EWOULDBLOCK ? Attempt::held : Attempt::failed;
    }
    fd_ = fd;
    holder_ = {std::to_string(getpid()), front_end_name(front_end), admin, local_time_now(), ""};
    write_file();
    return Attempt::taken;
}

bool MachineLock::adopt(int fd)
{
    release();
    struct stat given = {}, file = {};
    if (fstat(fd, &given) != 0 || stat(path_.c_str(), &file) != 0 || given.st_dev != file.st_dev ||
        given.st_ino != file.st_ino || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // flock on a descriptor of the open file that holds the lock
        // succeeds at once; on any other it finds the lock held.
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fd_ = fd;
    holder_ = parse_lock_holder(read_fd(fd));
    holder_.pid = std::to_string(getpid());
    write_file();
    return true;
}

void MachineLock::note_run(const std::string& run_id)
{
    if (fd_ < 0)
        return;
    holder_.run = run_id;
    write_file();
}

void MachineLock::release()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

void MachineLock::write_file()
{
    // Cut, then written whole: a reader may find it empty or half written
    // for a moment, and lock_refusal then names less.
    const std::string content = lock_content(holder_);
    if (ftruncate(fd_, 0) == 0) {
        ssize_t n = pwrite(fd_, content.data(), content.size(), 0);
        (void)n;  // the file only informs; the lock is the flock
    }
}

void record_refusal(JournalSink& journal, Action action, FrontEnd front_end, const RunSubject& subject,
                    const LockHolder& holder, const std::string& refusal)
{
    RunJournal record(journal, action, front_end, subject);
    record.started();
    record.refused(holder.pid, holder.run, refusal);
}

int take_or_refuse(MachineLock& lock, Action action, FrontEnd front_end, const RunSubject& subject,
                   JournalSink& journal, std::string* refusal)
{
    const MachineLock::Attempt attempt = lock.take(front_end, this_admin());
    if (attempt == MachineLock::Attempt::taken)
        return 0;
    const std::string text =
        attempt == MachineLock::Attempt::held
            ? lock_refusal(lock.holder())
            : "не удалось занять блокировку " + lock.path() + " (" + lock.error() +
                  "): ни одна команда не выполнена.";
    complain() << text << std::endl;
    record_refusal(journal, action, front_end, subject, lock.holder(), text);
    if (refusal)
        *refusal = text;
    return attempt == MachineLock::Attempt::held ? LOCK_HELD_STATUS : 1;
}
