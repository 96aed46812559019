// Where the enrolment's KDC is: the settings' KDC before the enrolment's
// server, and the forms a KDC is written in. Addresses only, so that no
// DNS server is asked; names are resolved in domain_test.py.
#include "preflight/kdc_place.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(KdcPlace, ReadsTheHostAndPortOfEachFormAndRefusesABadPort)
{
    // A bad port leaves the address empty and the port at 88, with the text as written in the
    // fault. The table tries both ends of the range, 0 and 65536, which is one more than 16 bits
    // hold and would wrap to 0 if narrowed unchecked, and also a trailing letter and a minus sign.
    struct Case {
        const char* kdc;
        const char* address;
        std::uint16_t port;
        const char* fault;
    } cases[] = {
        {"127.0.0.5", "127.0.0.5", 88, ""},
        {"127.0.0.5:750", "127.0.0.5", 750, ""},
        {"[fd00::88]:750", "fd00::88", 750, ""},
        {"[fd00::88]", "fd00::88", 88, ""},
        {"fd00::88", "fd00::88", 88, ""},  // no brackets: no port
        {"127.0.0.5:0", "", 88, "неверный порт в «127.0.0.5:0»"},
        {"127.0.0.5:65536", "", 88, "неверный порт в «127.0.0.5:65536»"},
        {"127.0.0.5:88x", "", 88, "неверный порт в «127.0.0.5:88x»"},
        {"[fd00::88]:-1", "", 88, "неверный порт в «[fd00::88]:-1»"},
    };
    for (const Case& c : cases) {
        const KdcPlace place = kdc_place(c.kdc, Deadline());
        EXPECT_EQ(place.name, c.kdc);
        EXPECT_EQ(place.address, c.address) << c.kdc;
        EXPECT_EQ(place.port, c.port) << c.kdc;
        EXPECT_EQ(place.fault, c.fault) << c.kdc;
        EXPECT_FALSE(place.broken_settings);
    }
}

class LocateKdc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With an empty folder the settings would be written to /krb5.conf in the root directory.
        ASSERT_FALSE(folder_.empty());
    }

    // Settings whose realm CORP.TEST has the KDC `kdc`.
    std::string settings(const std::string& kdc) const
    {
        const std::string path = folder_ + "/krb5.conf";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is returned. A second call in the same test replaces the file.
        std::ofstream(path) << "[realms]\n CORP.TEST = {\n  kdc = " << kdc << "\n }\n";
        return path;
    }

    ScratchFolder scratch_{"kdc-place"};
    const std::string folder_ = scratch_.path();
};

TEST_F(LocateKdc, TakesTheSettingsKdcForTheRealmElseTheEnrolmentsServer)
{
    const Enrolment enrolment = {"corp.test", "CORP.TEST", "ws01.corp.test", "127.0.0.9"};
    const KdcPlace configured = locate_kdc(enrolment, Deadline(), settings("127.0.0.7:750"));
    EXPECT_EQ(configured.address, "127.0.0.7");
    EXPECT_EQ(configured.port, 750);

    const KdcPlace other_realm = locate_kdc({"other.test", "OTHER.TEST", "ws01.other.test", "127.0.0.9"}, Deadline(),
                                            settings("127.0.0.7:750"));
    EXPECT_EQ(other_realm.address, "127.0.0.9");
    EXPECT_EQ(other_realm.port, 88);

    const std::string absent = folder_ + "/absent.conf";
    // A missing file is no fault as long as there is a server to take. With the server empty as
    // well, the place has a fault but the settings still do not count as broken.
    EXPECT_EQ(locate_kdc(enrolment, Deadline(), absent).address, "127.0.0.9");
    const KdcPlace none = locate_kdc({"corp.test", "CORP.TEST", "ws01.corp.test", ""}, Deadline(), absent);
    EXPECT_EQ(none.address, "");
    EXPECT_EQ(none.fault, "ни " + absent + ", ни /etc/ipa/default.conf не называют KDC");
    EXPECT_FALSE(none.broken_settings);
}

TEST_F(LocateKdc, CallsSettingsThatNoProgramCanReadBrokenAndTakesNoServerInstead)
{
    const std::string fifo = folder_ + "/krb5.conf";
    // A plain open of a FIFO for reading waits until a writer comes, and none does here, so the
    // test would hang if the settings were opened that way.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const KdcPlace place = locate_kdc({"corp.test", "CORP.TEST", "ws01.corp.test", "127.0.0.9"}, Deadline(), fifo);
    EXPECT_TRUE(place.broken_settings);
    EXPECT_EQ(place.address, "");
    EXPECT_NE(place.fault.find(fifo), std::string::npos) << place.fault;
}

} // namespace
