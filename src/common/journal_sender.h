#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Sending entries to the system journal in its native protocol. The sender
// knows fields and bytes only; what an entry says, and what the program
// tells people when the journal stops taking entries, are its callers'.

// Where entries go. An entry is a list of "NAME=value" fields; a value may
// hold any bytes, line ends included.
class JournalSink {
public:
    virtual ~JournalSink() = default;
    // Sends one entry. Never throws, and never holds the run: an entry that
    // cannot be delivered at once or within a short bound is lost.
    virtual void send(const std::vector<std::string>& fields) = 0;
};

// A sink that writes the journal's native protocol on a datagram socket of
// its own to `socket_path`. An entry larger than one datagram travels in a
// sealed memory file, so it arrives whole.
//
// It never waits more than 100 ms for one entry, and only once: an entry that
// the journal does not take within that time (its queue is full: it has
// stopped reading) is dropped, and from then on each entry is offered once,
// without waiting, and dropped if not taken. The first loss of that kind
// calls `on_stall` (when given), once, for the caller to tell. Where no
// journal runs (no socket, or no one reading it), entries are dropped
// silently.
class NativeJournal : public JournalSink {
public:
    explicit NativeJournal(std::string socket_path = "/run/systemd/journal/socket",
                           void (*on_stall)() = nullptr);
    ~NativeJournal() override;
    NativeJournal(const NativeJournal&) = delete;
    NativeJournal& operator=(const NativeJournal&) = delete;

    void send(const std::vector<std::string>& fields) override;

    // How many entries were dropped because the journal did not take them.
    std::size_t dropped() const { return dropped_; }

private:
    bool send_datagram(const std::string& entry, int flags);
    bool send_memfd(const std::string& entry, int flags);

    std::string socket_path_;
    void (*on_stall_)() = nullptr;
    int fd_ = -1;
    bool stalled_ = false;  // a send timed out: no more waiting
    std::size_t dropped_ = 0;
};

// The entry's bytes in the native protocol: "NAME=value\n" for a value
// without a line end, else "NAME\n", its length as 64-bit little-endian,
// the value and "\n".
std::string native_entry(const std::vector<std::string>& fields);
