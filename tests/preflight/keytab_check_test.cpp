// The keytab's verdicts, which decide whether the state is broken, and the
// clock's skips. The exchanges with a real KDC are in domain_test.py.
#include "preflight/keytab_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A verdict of failed is kept for the four outcomes that count against the keys or the principal:
// no_keys, unreadable, key_rejected and unknown_principal. Where the probe settled nothing, as
// with a locked file, skewed clocks or a silent KDC, the verdict is a warning. The two enums share
// a word: the outcome KeytabProbe::failed maps to CheckVerdict::warning.
TEST(KeytabVerdict, FailsOnlyWhereTheKeysAreMissingOrTheKdcRefusesThem)
{
    const KdcPlace place = {"kdc1.corp.test:88", "127.0.0.7", 88, "", false};
    struct Case {
        decltype(KeytabProbe::outcome) outcome;
        CheckVerdict verdict;
        const char* says;
    } cases[] = {
        {KeytabProbe::valid, CheckVerdict::ok, "ключ host/ws01.corp.test@CORP.TEST версии 3 из /etc/krb5.keytab "
                                               "действует: KDC kdc1.corp.test:88 (127.0.0.7) выдал билет"},
        {KeytabProbe::no_keys, CheckVerdict::failed, "нет ключей host/ws01.corp.test@CORP.TEST"},
        {KeytabProbe::unreadable, CheckVerdict::failed, "не удалось прочитать /etc/krb5.keytab: bad"},
        {KeytabProbe::key_rejected, CheckVerdict::failed, "отверг ключ host/ws01.corp.test@CORP.TEST версии 3"},
        {KeytabProbe::unknown_principal, CheckVerdict::failed, "не знает host/ws01.corp.test@CORP.TEST"},
        {KeytabProbe::locked, CheckVerdict::warning, "записывал другой процесс"},
        {KeytabProbe::clock_skew, CheckVerdict::warning, "расхождения часов"},
        {KeytabProbe::silent, CheckVerdict::warning, "не ответил"},
        {KeytabProbe::failed, CheckVerdict::warning, "ключи не проверены: bad"},
    };
    for (const Case& c : cases) {
        KeytabProbe probe;
        probe.outcome = c.outcome;
        // The version and the error text are set for every outcome, needed or not. Version 3 comes
        // back in the texts for valid and key_rejected, "bad" in those for unreadable and failed.
        probe.kvno = 3;
        probe.error = "bad";
        const CheckResult result = keytab_verdict(probe, "host/ws01.corp.test@CORP.TEST", place);
        EXPECT_EQ(result.id, "keytab");
        EXPECT_EQ(result.verdict, c.verdict) << c.says;
        EXPECT_NE(result.detail.find(c.says), std::string::npos) << result.detail;
        EXPECT_EQ(result.advice.empty(), c.verdict == CheckVerdict::ok) << c.says;
    }
}

TEST(CheckKdcClock, IsSkippedWithoutAKdcAddressOrAfterTheKdcWentSilent)
{
    const Enrolment enrolment = {"corp.test", "CORP.TEST", "ws01.corp.test", ""};
    // The address is empty, so no exchange can start. The fourth field says why, and the detail
    // repeats it after a prefix of its own.
    const CheckResult unplaced =
        check_kdc_clock(enrolment, {"kdc1.corp.test", "", 88, "имя KDC kdc1.corp.test не разрешается", false}, false,
                        Deadline());
    EXPECT_EQ(unplaced.verdict, CheckVerdict::skipped);
    EXPECT_EQ(unplaced.detail, "адрес KDC не найден: имя KDC kdc1.corp.test не разрешается");
    // The address is present here, so the skip comes from the true argument, which says that the
    // KDC was silent before.
    const CheckResult silent = check_kdc_clock(enrolment, {"127.0.0.7", "127.0.0.7", 88, "", false}, true, Deadline());
    EXPECT_EQ(silent.verdict, CheckVerdict::skipped);
    EXPECT_EQ(silent.detail, "KDC не ответил");
}

} // namespace
