// Reading a file that must be a regular one: what is not one is named at
// once, without waiting on it, and a file is read only up to its limit.
#include "common/regular_file.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Every test gets its own fixture object and with it its own folder, so names such as "file" can
// recur from test to test without meeting.
class RegularFile : public ::testing::Test {
protected:
    // An ASSERT that fails here keeps the test body from running. With an empty folder_,
    // path("file") would be "/file", in the root of the system.
    void SetUp() override
    {
        ASSERT_FALSE(folder_.empty());
    }

    std::string path(const char* name) const { return folder_ + "/" + name; }

    // Creates the file or empties an old one, so a loop can reuse one name. It returns a value,
    // which rules out ASSERT here: the checks are EXPECT.
    std::string write(const char* name, const std::string& text) const
    {
        std::string file = path(name);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        // The global write has to be named with "::", since the member of the same name hides it.
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        return file;
    }

    ScratchFolder scratch_{"regular"};
    // Must stay declared after scratch_: members are initialised in that order, and this one reads
    // scratch_.
    const std::string folder_ = scratch_.path();
};

TEST_F(RegularFile, IsReadWholeUpToItsLimitAndALongerOneIsRefused)
{
    // The limit is inclusive: 16 bytes pass a limit of 16, and 17 do not. The reason names the
    // limit in the largest unit that fits it: 64 * 1024 is 65536 bytes and reads as 64 KiB, while
    // 16 stays in bytes.
    struct Case {
        const char* what;
        std::size_t size, most;
        FileText::State state;
        const char* reason;
    } cases[] = {
        {"an empty file", 0, 16, FileText::read, ""},
        {"a file of exactly the limit", 16, 16, FileText::read, ""},
        {"a file one byte longer", 17, 16, FileText::unreadable, "файл больше 16 байт"},
        {"a file longer than the buffer", 200000, 256 * 1024, FileText::read, ""},
        {"a file past a limit in KiB", 200000, 64 * 1024, FileText::unreadable, "файл больше 64 КиБ"},
        {"a file past the default limit", MOST_FILE_SIZE + 1, MOST_FILE_SIZE, FileText::unreadable,
         "файл больше 1 МиБ"},
    };
    for (const Case& c : cases) {
        const std::string text(c.size, 'k');
        FileText file = read_regular_file(write("file", text), c.most);
        EXPECT_EQ(file.state, c.state) << c.what;
        EXPECT_EQ(file.reason, c.reason) << c.what;
        // A refused file gives no text at all, not even the part within the limit.
        EXPECT_EQ(file.text, c.state == FileText::read ? text : "") << c.what;
    }
}

TEST_F(RegularFile, ThatIsNoRegularFileIsNamedAtOnceWithoutWaitingOnIt)
{
    // Nobody opens this pipe for writing, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    // The device never reaches an end, so it has to be refused by its type, which is looked up
    // behind the link.
    ASSERT_EQ(symlink("/dev/zero", path("zero").c_str()), 0);
    ASSERT_EQ(symlink(path("fifo").c_str(), path("link-to-fifo").c_str()), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // copy() adds no terminator. The zeroed struct and the byte held back by "- 1" provide it.
    path("socket").copy(address.sun_path, sizeof address.sun_path - 1);
    // bind is what makes the socket file; no listen is needed, as only the file's type matters.
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::string path;
        const char* kind;
    } cases[] = {
        {path("fifo"), "именованный канал"},
        {path("link-to-fifo"), "именованный канал"},
        {path("folder"), "каталог"},
        {path("zero"), "символьное устройство"},
        {"/dev/null", "символьное устройство"},
        {path("socket"), "сокет"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        FileText file = read_regular_file(c.path);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
        EXPECT_EQ(file.state, FileText::unreadable) << c.path;
        EXPECT_EQ(file.reason, std::string("не обычный файл (") + c.kind + ")") << c.path;
        // Zero says that the type was the ground for refusal, not a failed call. This holds for
        // the socket too, though open() on one fails with ENXIO.
        EXPECT_EQ(file.error, 0) << c.path;
    }
    close(listener);
}

TEST_F(RegularFile, TellsAnAbsentFileFromOneThatCannotBeOpened)
{
    EXPECT_EQ(read_regular_file(path("none")).state, FileText::absent);
    EXPECT_EQ(read_regular_file(write("plain", "x") + "/below").state, FileText::absent);  // not a folder
    ASSERT_EQ(symlink(write("target", "x").c_str(), path("link").c_str()), 0);
    // With O_NOFOLLOW, open() fails with ELOOP when the last part of the path is a link. That
    // counts as unreadable, not absent, and the errno is handed on.
    FileText refused = read_regular_file(path("link"), MOST_FILE_SIZE, O_NOFOLLOW);
    EXPECT_EQ(refused.state, FileText::unreadable);
    EXPECT_EQ(refused.error, ELOOP);
    EXPECT_FALSE(refused.reason.empty());
    EXPECT_EQ(read_regular_file(path("link")).text, "x");  // followed unless told not to
}

TEST_F(RegularFile, OpenedIsKeptOpenForTheCallerAndReadFromItsStartWithoutMovingIt)
{
    FileText file;
    const int fd = open_regular_file(write("file", "first\nsecond\n"), file);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    // Moves the offset off the start, so that a reader using it would lose "fir", and one that
    // rewinds or advances it would fail the check for 3 below.
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
    read_regular_fd(fd, MOST_FILE_SIZE, file);
    EXPECT_EQ(file.state, FileText::read);
    EXPECT_EQ(file.text, "first\nsecond\n");
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
    close(fd);
    FileText none;
    EXPECT_EQ(open_regular_file(path("fifo-absent"), none), -1);
    EXPECT_EQ(none.state, FileText::absent);
}

TEST(SealedCopy, IsReadByItsPathAsTheTextItWasMadeOfAndCannotBeChanged)
{
    const std::string text = "[global]\ndomain = corp.test\n";
    const int copy = sealed_copy(text, "korvana-test");
    ASSERT_GE(copy, 0);
    EXPECT_EQ(fcntl(copy, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    FileText read = read_regular_file(copy_path(copy));
    EXPECT_EQ(read.state, FileText::read);
    EXPECT_EQ(read.text, text);
    // Either outcome of this open is accepted; only a write that gets through would break the
    // promise.
    const int writer = open(copy_path(copy).c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) {  // opened, but sealed: nothing can be written
        EXPECT_EQ(::write(writer, "x", 1), -1);
        EXPECT_EQ(errno, EPERM);
        close(writer);
    }
    EXPECT_NE(ftruncate(copy, 0), 0);
    EXPECT_EQ(read_regular_file(copy_path(copy)).text, text);
    close(copy);
}

// Files in /proc report a size of 0, so a reader that trusted it would return an empty text.
TEST(RegularFileOfProc, IsReadToItsEndThoughItsSizeSaysNothing)
{
    FileText file = read_regular_file("/proc/self/status");
    EXPECT_EQ(file.state, FileText::read);
    EXPECT_NE(file.text.find("Pid:"), std::string::npos);
}

} // namespace
