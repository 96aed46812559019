/*
 * Encodes a list of fields as one journal entry and offers it to the journal's socket, which the
 * first entry opens and later ones reuse. An entry goes as a plain datagram first; the memory file
 * is tried only when that fails for size or buffer space. The outcome travels back through errno,
 * which separates a journal that has stopped reading from one that isn't there, so cleanup on the
 * way must preserve it.
 */
#include "common/journal_sender.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/output.h"  // write_all
#include "common/spawn.h"   // lift_above_stdio

namespace {

// The longest wait for the journal to take one entry.
const timeval SEND_BOUND = {0, 100 * 1000};

// The address goes with each message and the socket is never connected, so a restarted journal is
// reached by the next entry.
bool send_to(int fd, const std::string& path, const void* data, size_t size, int flags,
             int memfd = -1)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing NUL: with Linux's 108-byte sun_path, 107 characters is
    // the longest accepted.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    iovec part = {const_cast<void*>(data), size};
    msghdr message = {};
    message.msg_name = &address;
    message.msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    message.msg_iov = size ? &part : nullptr;
    message.msg_iovlen = size ? 1 : 0;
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
        if (sendmsg(fd, &message, flags | MSG_NOSIGNAL) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

std::string native_entry(const std::vector<std::string>& fields)
{
    std::string entry;
    for (const std::string& field : fields) {
        // Only the first '=' splits name from value, so a value may itself contain '='.
        std::string::size_type eq = field.find('=');
        if (eq == std::string::npos)
            continue;  // not a field
        std::string_view value(field.data() + eq + 1, field.size() - eq - 1);
        if (value.find('\n') == std::string_view::npos) {
            entry += field;
            entry += '\n';
            continue;
        }
        entry.append(field, 0, eq);
        entry += '\n';
        uint64_t size = value.size();
        // Lowest byte first, whatever the machine's own order: a 300-byte value gives 2c 01 and
        // six zero bytes.
        for (int i = 0; i < 8; ++i)
            entry += static_cast<char>(size >> (8 * i) & 0xff);
        entry += value;
        entry += '\n';
    }
    return entry;
}

NativeJournal::NativeJournal(std::string socket_path, void (*on_stall)())
    : socket_path_(std::move(socket_path)), on_stall_(on_stall)
{
}

NativeJournal::~NativeJournal()
{
    if (fd_ >= 0)
        close(fd_);
}

void NativeJournal::send(const std::vector<std::string>& fields)
{
    if (fd_ < 0) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A standard descriptor that was closed is never ours to take
        // (harden_start_up prevents this in the program itself).
        if (fd_ < 0 || !lift_above_stdio(fd_))
            return;
        // A blocking send that reaches this bound fails with EAGAIN, which is counted below as a
        // stall.
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &SEND_BOUND, sizeof SEND_BOUND);
        // Room for a large datagram where the system allows it; a larger
        // entry goes in a memory file.
        int size = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    const std::string entry = native_entry(fields);
    const int flags = stalled_ ? MSG_DONTWAIT : 0;
    errno = 0;
    bool sent = send_datagram(entry, flags);
    if (!sent && (errno == EMSGSIZE || errno == ENOBUFS))
        sent = send_memfd(entry, flags);
    // Errors such as ENOENT or ECONNREFUSED end here, leaving the drop count and the stalled state
    // unchanged.
    if (sent || (errno != EAGAIN && errno != EWOULDBLOCK))
        return;  // taken, or no journal to take it
    ++dropped_;
    if (!stalled_) {
        // Set before the callback, so an entry sent from inside it neither waits nor calls it
        // again.
        stalled_ = true;
        if (on_stall_)
            on_stall_();
    }
}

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
    // The seals must be in place before the descriptor is passed, since the journal accepts only a
    // file that can no longer change.
    bool sent = fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0 &&
                send_to(fd_, socket_path_, nullptr, 0, flags, memfd);
    // close may change errno, which send still has to read. A queued message holds its own
    // reference to the file.
    int saved = errno;
    close(memfd);
    errno = saved;
    return sent;
}

