// The realm's KDC from krb5.conf: every file that libkrb5 would read is
// looked at first, a fault named; and libkrb5's own reading, in a child,
// ends at its bound whatever it opens.
#include "preflight/krb5_conf.h"
#include "scratch_folder.h"

#include "common/regular_file.h"  // MOST_FILE_SIZE

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const char REALM[] = "CORP.TEST";

class Krb5Conf : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty folder_ would turn path("krb5.conf") into "/krb5.conf" at the root of the real
        // file system; after this fatal assertion the test body does not run.
        ASSERT_FALSE(folder_.empty());
    }

    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }

    std::string fifo(const std::string& name) const
    {
        // Opening a FIFO for reading blocks until a writer comes, and these tests have none, so a
        // file laid out this way exposes a reader that opens it without looking first.
        EXPECT_EQ(mkfifo(path(name).c_str(), 0644), 0);
        return path(name);
    }

    std::string folder(const std::string& name) const
    {
        EXPECT_EQ(mkdir(path(name).c_str(), 0755), 0);
        return path(name);
    }

    // A krb5.conf `name` whose realm's KDC is `kdc`, with `more` before its
    // sections.
    std::string conf(const std::string& more, const std::string& kdc = "kdc1.corp.test:88",
                     const std::string& name = "krb5.conf") const
    {
        // The text in more stands ahead of [libdefaults], and kdc is pasted in verbatim, so a
        // value with line breaks can add lines inside the realm's braces. The default name is the
        // same on each call: a second conf() replaces the first file, so a result must be read
        // before the next call.
        return write(name, more + "[libdefaults]\n default_realm = " + REALM + "\n[realms]\n " + REALM +
                               " = {\n  kdc = " + kdc + "\n }\n");
    }

    // conf() by the name `name`.
    std::string named(const std::string& name, const std::string& more) const
    {
        return conf(more, "kdc1.corp.test:88", name);
    }

    ConfiguredKdc read(const std::string& file) const
    {
        const auto start = steady_clock::now();
        // The reading is bound to 1 s and the check below allows 10 s, so a slow machine does not
        // fail the test, while a reading that far outlasts its bound does.
        ConfiguredKdc found = configured_kdc(file, REALM, milliseconds(1000));
        EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10)) << file;
        return found;
    }

    // Members are initialised in the order of their declaration, and folder_ takes its value from
    // scratch_, so scratch_ has to stay first.
    ScratchFolder scratch_{"krb5"};
    const std::string folder_ = scratch_.path();
};

TEST_F(Krb5Conf, GivesTheRealmsFirstKdcAsLibkrb5ReadsIt)
{
    // The included file gives a KDC to another realm, so a reader that took the first kdc line it
    // met would return kdc9.other.test.
    write("extra.conf", "[realms]\n OTHER.TEST = {\n  kdc = kdc9.other.test\n }\n");
    folder("conf.d");
    write("conf.d/10-site.conf", "[libdefaults]\n rdns = false\n");
    ConfiguredKdc found = read(conf("include " + path("extra.conf") + "\nincludedir " + path("conf.d") + "\n"));
    EXPECT_EQ(found.kdc, "kdc1.corp.test:88");
    EXPECT_EQ(found.fault, "");
    EXPECT_EQ(read(path("absent.conf")).kdc, "");  // no settings: no fault, no KDC
    EXPECT_EQ(read(path("absent.conf")).fault, "");
    EXPECT_EQ(read(conf("", "[fd00::88]:88")).kdc, "[fd00::88]:88");
}

TEST_F(Krb5Conf, AFileThatIsNoRegularFileAnywhereLibkrb5WouldReadIsNamedWithoutReadingIt)
{
    ASSERT_EQ(symlink("/dev/zero", path("zero.conf").c_str()), 0);
    folder("conf.d");
    fifo("conf.d/site.conf");
    // One byte over the limit. The content is a single harmless comment, so the size alone is what
    // gets the file refused.
    write("big.conf", std::string(MOST_FILE_SIZE + 1, '#'));
    struct Case {
        // The fault is compared whole. It names a link by its own path, not by its target, and for
        // an include it names the file that holds the include line: where f.conf includes g.conf
        // and g.conf includes the FIFO, the text starts with g.conf.
        std::string what, conf, fault;
    } cases[] = {
        {"krb5.conf a FIFO", fifo("fifo"), path("fifo") + ": не обычный файл (именованный канал)"},
        {"krb5.conf a folder", folder("a-folder"), path("a-folder") + ": не обычный файл (каталог)"},
        {"krb5.conf a link to /dev/zero", path("zero.conf"),
         path("zero.conf") + ": не обычный файл (символьное устройство)"},
        {"an include of a FIFO", named("a.conf", "include " + fifo("included") + "\n"),
         path("a.conf") + " включает " + path("included") + ": не обычный файл (именованный канал)"},
        {"an include of /dev/zero", named("b.conf", "include /dev/zero\n"),
         path("b.conf") + " включает /dev/zero: не обычный файл (символьное устройство)"},
        {"an include of a link to /dev/zero in a realm", conf("", "kdc1\ninclude\t" + path("zero.conf") + " ", "c.conf"),
         path("c.conf") + " включает " + path("zero.conf") + ": не обычный файл (символьное устройство)"},
        {"an include of a folder", named("d.conf", "include " + path("conf.d") + "\n"),
         path("d.conf") + " включает " + path("conf.d") + ": не обычный файл (каталог)"},
        {"a FIFO in an included folder", named("e.conf", "includedir " + path("conf.d") + "\n"),
         path("e.conf") + " включает " + path("conf.d/site.conf") + ": не обычный файл (именованный канал)"},
        {"a FIFO two includes down", named("f.conf", "include " + named("g.conf", "include " + fifo("deep") + "\n") + "\n"),
         path("g.conf") + " включает " + path("deep") + ": не обычный файл (именованный канал)"},
        {"an include of a file too big", named("h.conf", "include " + path("big.conf") + "\n"),
         path("h.conf") + " включает " + path("big.conf") + ": файл больше 1 МиБ"},
    };
    for (const Case& c : cases) {
        ConfiguredKdc found = read(c.conf);
        EXPECT_EQ(found.fault, c.fault) << c.what;
        EXPECT_EQ(found.kdc, "") << c.what;
    }
}

TEST_F(Krb5Conf, WhatLibkrb5PassesOverIsNoFault)
{
    folder("conf.d");
    // An includedir passes over these three names: one with a leading dot, one ending in a tilde
    // and one with a dot but no .conf ending. Being FIFOs, they would stop a reader that opened
    // them.
    fifo("conf.d/.hidden.conf");
    fifo("conf.d/site.conf~");
    fifo("conf.d/README.txt");
    write("conf.d/site", "[libdefaults]\n rdns = false\n");
    // Before the first section a line is a comment, an indented one too.
    ConfiguredKdc found = read(conf("  include " + fifo("fifo") + "\nincludedir " + path("conf.d") + "\n"));
    EXPECT_EQ(found.fault, "");
    EXPECT_EQ(found.kdc, "kdc1.corp.test:88");  // libkrb5 read the rest, not waiting on those
}

TEST_F(Krb5Conf, AFileThatIncludesItselfIsLeftToLibkrb5WhichRefusesIt)
{
    const std::string self = path("krb5.conf");
    // The look through the includes has to end on a cycle and report no fault; the empty KDC then
    // comes from libkrb5's refusal.
    ConfiguredKdc found = read(conf("include " + self + "\n"));
    EXPECT_EQ(found.fault, "");
    EXPECT_EQ(found.kdc, "");
}

TEST_F(Krb5Conf, WhatLibkrb5OpensBeyondTheFilesLookedAtEndsAtTheBound)
{
    // The rest of a line longer than libkrb5's buffer (2047 bytes) is a
    // line of its own to libkrb5: here an include of a FIFO, which would
    // hold it for ever.
    const std::string file =
        write("krb5.conf", std::string("[libdefaults]\n rdns = false\n#") + std::string(2046, 'x') + "include " +
                               fifo("fifo") + "\n");
    // Looked at beforehand, the long line is one comment: '#' and 2046 letters make 2047 bytes,
    // and the include behind them is not seen as a directive. So the FIFO is reached by libkrb5's
    // own reading, and the time bound is what ends it.
    EXPECT_EQ(krb5_conf_fault(file), "");
    ConfiguredKdc found = read(file);
    EXPECT_EQ(found.fault, "libkrb5 читал " + file + " и не закончил за 1 с");
    EXPECT_EQ(found.kdc, "");
}

} // namespace
