#include "console_app/removal_ticket.h"

#include "common/stage_signals.h"  // at_stop_end
#include "preflight/removal_check.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The folder that the stop-signal cleanup removes: set while a
// PrivateCache lives, read by a handler.
char stop_folder[PATH_MAX];

// One entry as getdents64 lays it out.
struct LinuxDirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Removes the files in `folder` and then the folder: async-signal-safe
// (no opendir, no allocation), for the stop-signal cleanup as for the
// destructor. Nothing but the cache's own files is ever there; a few
// passes cover entries that a pass's own unlinks made it skip.
void remove_folder(const char* folder)
{
    for (int pass = 0; rmdir(folder) != 0 && errno == ENOTEMPTY && pass < 3; ++pass) {
        const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        alignas(LinuxDirent64) char buffer[4096];
        long got;
        while ((got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
                const char* name = entry->name;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                    unlinkat(fd, name, 0);
                at += entry->reclen;
            }
        }
        close(fd);
    }
}

void remove_on_stop()
{
    if (stop_folder[0] != '\0')
        remove_folder(stop_folder);
}

} // namespace

PrivateCache::PrivateCache(const std::string& parent)
{
    std::string pattern = parent + "/korvana-join-ticket.XXXXXX";
    if (pattern.size() >= sizeof stop_folder) {
        error_ = "слишком длинный путь " + pattern;
        return;
    }
    // mkdtemp makes it 0700, and under /run only root may make anything.
    if (!mkdtemp(pattern.data())) {
        error_ = "не удалось создать папку для личного кэша учетных данных в " + parent + ": " + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    name_ = "FILE:" + folder_ + "/ccache";
    std::memcpy(stop_folder, folder_.c_str(), folder_.size() + 1);
    at_stop_end(remove_on_stop);
}

PrivateCache::~PrivateCache()
{
    remove();
}

void PrivateCache::remove()
{
    if (folder_.empty())
        return;
    at_stop_end(nullptr);
    stop_folder[0] = '\0';
    remove_folder(folder_.c_str());
    folder_.clear();
}

RemovalTicket::RemovalTicket(std::optional<std::string> account, std::optional<Secret> password,
                             std::string no_password_reason, std::string parent)
    : account_(std::move(account))
    , password_(std::move(password))
    , no_password_reason_(std::move(no_password_reason))
    , parent_(std::move(parent))
{
}

std::optional<std::string> RemovalTicket::prove()
{
    RemovalRequest request;
    request.account = account_;
    request.no_password_reason = no_password_reason_;
    if (account_) {
        cache_.emplace(parent_);
        if (!cache_->ok())
            return cache_->error();
        request.keep_in = cache_->name();
        request.password = std::move(password_);
    }
    password_.reset();
    const std::optional<CheckResult> refused = prove_removal_credentials(request);
    request.password.reset();
    if (!refused)
        return std::nullopt;
    return refused->detail + (refused->advice.empty() ? "" : ". Что делать: " + refused->advice);
}

Runner RemovalTicket::runner() const
{
    if (!cache_ || !cache_->ok())
        return run_command;
    const std::string variable = "KRB5CCNAME=" + cache_->name();
    return [variable](const std::string& command) { return run_command_in(command, {variable}); };
}
