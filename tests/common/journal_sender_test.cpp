// The native protocol on the journal's socket, and a journal that stops
// reading.
#include "common/journal_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "common/run_journal_texts.h"  // tell_journal_stalled

namespace {

// native_entry() writes "A=1" as a plain line. "B" holds a line end, so it becomes the name, a
// newline, the value's length as 8 little-endian bytes (3 for "x\ny"), the value and a newline.
// The entry without "=" leaves no bytes. The size 18 (4 + 2 + 8 + 4) must be given, because the
// zero bytes would otherwise end the literal.
TEST(NativeEntry, WritesPlainFieldsAsTextAndMultiLineOnesWithTheirLength)
{
    EXPECT_EQ(native_entry({"A=1", "B=x\ny", "not a field"}),
              std::string("A=1\nB\n\x03\0\0\0\0\0\0\0x\ny\n", 18));
}

// A journal socket of the test's own: bound, and read only when asked.
class TestSocket {
public:
    TestSocket()
    {
        // mkdtemp() fills in the X's in place, so the template has to be a writable array. The
        // folder is new for each object, so two sockets never share a path.
        char folder[] = "/tmp/korvana-journal-XXXXXX";
        dir_ = mkdtemp(folder);
        path_ = dir_ + "/socket";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~TestSocket()
    {
        close(fd_);
        // The socket file goes first: rmdir() removes only an empty folder.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

    // The next entry's bytes: a datagram, or the memory file it carries.
    std::string receive()
    {
        std::vector<char> data(1 << 16);
        // MSG_PEEK with MSG_TRUNC returns the datagram's real size and leaves it queued for
        // recvmsg() below. At size 0, as for a datagram that only carries a descriptor, or on an
        // error, the buffer keeps its 64 KiB.
        ssize_t size = recv(fd_, data.data(), 0, MSG_DONTWAIT | MSG_PEEK | MSG_TRUNC);
        if (size > 0)
            data.resize(static_cast<std::size_t>(size));
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec part = {data.data(), data.size()};
        msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT);
        if (n < 0)
            return "<nothing>";
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        if (!rights)
            return std::string(data.data(), static_cast<std::size_t>(n));
        // The descriptor received is this process's own copy, so it is closed here. pread() from
        // offset 0 does not depend on the file offset, which is shared with the sender.
        int memfd;
        std::memcpy(&memfd, CMSG_DATA(rights), sizeof memfd);
        struct stat st;
        fstat(memfd, &st);
        std::string contents(static_cast<std::size_t>(st.st_size), '\0');
        EXPECT_EQ(pread(memfd, contents.data(), contents.size(), 0), st.st_size);
        close(memfd);
        return contents;
    }

private:
    std::string dir_, path_;
    int fd_ = -1;
};

TEST(NativeJournal, DeliversEntriesAndALargeOneWhole)
{
    TestSocket journal;
    NativeJournal sink(journal.path());
    sink.send({"MESSAGE=hello", "FIELD=two\nlines"});
    // 17 << 20 is 17825792 bytes. The entry must arrive through the memory file that receive()
    // unpacks, byte for byte as native_entry() writes it.
    const std::string big(17 << 20, 'b');  // larger than a datagram may be (twice net.core.wmem_max)
    sink.send({"MESSAGE=big", "BIG=" + big});
    EXPECT_EQ(journal.receive(), native_entry({"MESSAGE=hello", "FIELD=two\nlines"}));
    const std::string received = journal.receive();
    EXPECT_EQ(received.size(), native_entry({"MESSAGE=big", "BIG=" + big}).size());
    EXPECT_TRUE(received == native_entry({"MESSAGE=big", "BIG=" + big}));
    EXPECT_EQ(sink.dropped(), 0u);
}

TEST(NativeJournal, WaitsAtMostOnceAndBrieflyForAJournalThatStoppedReading)
{
    TestSocket journal;
    NativeJournal sink(journal.path(), tell_journal_stalled);
    // Fill the socket's queue, as a journal that stopped reading leaves it.
    int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, journal.path().c_str());
    // The loop ends at the first send that would block. Datagrams already queued stay with the
    // receiving socket after the filler is closed.
    while (sendto(filler, "X=1\n", 4, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), sizeof address) > 0) {
    }
    close(filler);

    testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    // Nobody reads during these 20 sends, so all of them count as dropped. The 250 ms limit covers
    // the whole loop, so a wait repeated for each entry would soon exceed it, and the message must
    // appear once, not 20 times.
    for (int i = 0; i < 20; ++i)
        sink.send({"MESSAGE=entry " + std::to_string(i)});
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sink.dropped(), 20u);
    EXPECT_LT(took, std::chrono::milliseconds(250));
    EXPECT_EQ(said,
              "korvana-join: системный журнал не принимает записи; запись об этом запуске будет "
              "неполной, работа продолжается.\n");
}

TEST(NativeJournal, DropsEntriesSilentlyWhereNoJournalRuns)
{
    // A missing socket is told apart from a stalled one: nothing is printed and the entry does not
    // count in dropped().
    NativeJournal sink("/nonexistent/korvana-journal/socket");
    testing::internal::CaptureStderr();
    sink.send({"MESSAGE=lost"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sink.dropped(), 0u);
}

} // namespace
