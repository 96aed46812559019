// What one check found, and the verdicts that the join's pre-flight and the
// removal's share.
#include "preflight/check.h"

#include <gtest/gtest.h>

#include <set>

#include "preflight/deadline.h"  // RUN_LIMIT

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(CheckLists, NameNoCheckTwiceInARun)
{
    // Pointers keep the loop from copying the lists. A set drops repeated ids, so it is smaller
    // than its list as soon as one id occurs twice.
    for (const std::vector<std::string>* list : {&PREFLIGHT_CHECKS, &STATE_CHECKS, &REMOVAL_CHECKS}) {
        EXPECT_FALSE(list->empty());
        EXPECT_EQ(std::set<std::string>(list->begin(), list->end()).size(), list->size());
    }
}

TEST(CheckReport, FailsOnlyWithAFailedCheckAndCountsTheUnmeasuredOnes)
{
    CheckReport report;
    EXPECT_FALSE(report.failed());
    EXPECT_EQ(report.unmeasured(), 0u);
    // "c" and "d" are both skipped, but only timed_out() marks its result as unmeasured, so the
    // count is 1 and not 2. An empty report, checked before this, has not failed either.
    report.checks = {{"a", CheckVerdict::ok, "", "", false},
                     {"b", CheckVerdict::warning, "", "", false},
                     timed_out("c", "c: "),
                     {"d", CheckVerdict::skipped, "", "", false}};
    EXPECT_FALSE(report.failed()) << "warnings and skipped checks pass";
    EXPECT_EQ(report.unmeasured(), 1u);
    report.checks.push_back({"e", CheckVerdict::failed, "", "", false});
    EXPECT_TRUE(report.failed());
}

TEST(TimedOut, IsSkippedUnmeasuredAndSaysSoAfterWhatItWasAbout)
{
    // The second argument goes in front of the message unchanged, so the caller supplies the colon
    // and the space.
    const CheckResult result = timed_out("ports", "ipa1 (192.0.2.1): ");
    EXPECT_EQ(result.id, "ports");
    EXPECT_EQ(result.verdict, CheckVerdict::skipped);
    EXPECT_TRUE(result.unmeasured);
    EXPECT_EQ(result.detail, "ipa1 (192.0.2.1): не проверено: время проверки вышло");
    // RUN_LIMIT counts milliseconds and the advice gives whole seconds. Taking the number from the
    // constant keeps the test right when the limit changes.
    EXPECT_TRUE(has(result.advice, "не дольше " + std::to_string(RUN_LIMIT.count() / 1000) + " с")) << result.advice;
}

TEST(ClockVerdict, WarnsPastAMinuteAndFailsFromFiveMinutesEitherWay)
{
    // The offset is in seconds, positive when the KDC is ahead, and its size alone decides the
    // verdict. Exactly 60 still passes while 61 warns, and 299 warns while exactly 300 fails.
    // Below one second no direction is named, as with -0.4, and 45.2 is shown as 45.
    const struct {
        double offset;
        CheckVerdict verdict;
        const char* words;
    } cases[] = {
        {0.0, CheckVerdict::ok, "расходятся меньше чем на секунду"},
        {-0.4, CheckVerdict::ok, "расходятся меньше чем на секунду"},
        {45.2, CheckVerdict::ok, "часы KDC впереди часов этой машины на 45 с"},
        {60.0, CheckVerdict::ok, "впереди часов этой машины на 60 с"},
        {61.0, CheckVerdict::warning, "впереди часов этой машины на 61 с"},
        {-90.0, CheckVerdict::warning, "часы KDC позади часов этой машины на 90 с"},
        {299.0, CheckVerdict::warning, "на 299 с"},
        {300.0, CheckVerdict::failed, "на 300 с"},
        {-3600.0, CheckVerdict::failed, "позади часов этой машины на 3600 с"},
    };
    for (const auto& c : cases) {
        const CheckResult result = clock_verdict(c.offset, "KDC ipa1", "; по TCP");
        EXPECT_EQ(result.id, "clock");
        EXPECT_EQ(result.verdict, c.verdict) << c.offset;
        EXPECT_EQ(result.detail.rfind("KDC ipa1: ", 0), 0u) << result.detail;
        EXPECT_TRUE(has(result.detail, c.words)) << result.detail;
        // The note must come directly after the number of seconds, with nothing in between, so the
        // permitted limit cannot be put there.
        EXPECT_TRUE(has(result.detail, c.words + std::string("; по TCP"))) << "the note follows: " << result.detail;
        const std::string limit = " (допустимо меньше 300 с)";
        // Compares two truths, so the limit must be present in a failure and absent from a pass or
        // a warning.
        EXPECT_EQ(has(result.detail, limit), c.verdict == CheckVerdict::failed) << result.detail;
        EXPECT_EQ(result.advice.empty(), c.verdict == CheckVerdict::ok) << c.offset;
        EXPECT_FALSE(result.unmeasured);
    }
}

TEST(CredentialsVerdict, PassesOnlyATicketAndSaysWhatTheKdcRefused)
{
    const struct {
        // Takes the type from the probe's own member, so the table does not have to name the
        // enumeration.
        decltype(CredentialsProbe::outcome) outcome;
        const char* detail;
    } cases[] = {
        {CredentialsProbe::valid, "учетная запись admin: пароль верен, билет Kerberos получен"},
        {CredentialsProbe::wrong_password, "учетная запись admin: неверный пароль"},
        {CredentialsProbe::unknown_account, "учетная запись admin не найдена в области CORP.TEST"},
        {CredentialsProbe::locked, "учетная запись admin заблокирована или отключена"},
        {CredentialsProbe::expired, "учетная запись admin: срок действия пароля истек"},
        {CredentialsProbe::clock_skew, "учетная запись admin: KDC отверг запрос из-за расхождения часов"},
        {CredentialsProbe::silent, "учетная запись admin: KDC не ответил"},
        {CredentialsProbe::failed, "учетная запись admin: Cannot contact any KDC"},
    };
    for (const auto& c : cases) {
        CredentialsProbe probe;
        probe.outcome = c.outcome;
        // Every case gets the same error text, but only the `failed` outcome may show it. The
        // other details are compared whole, so the text leaking into one of them would fail the
        // test.
        probe.error = "Cannot contact any KDC";
        // The id is passed in here, whereas clock_verdict() sets its own. The realm shows up only
        // in the detail of an unknown account.
        const CheckResult result = credentials_verdict("ticket", probe, "учетная запись admin", "CORP.TEST");
        EXPECT_EQ(result.id, "ticket") << "the caller's id";
        EXPECT_EQ(result.detail, c.detail);
        // Any outcome but a ticket is a failure with advice, even a KDC that stayed silent: that
        // counts as neither a warning nor an unmeasured check.
        const bool valid = c.outcome == CredentialsProbe::valid;
        EXPECT_EQ(result.verdict, valid ? CheckVerdict::ok : CheckVerdict::failed) << c.detail;
        EXPECT_EQ(result.advice.empty(), valid) << c.detail;
        EXPECT_FALSE(result.unmeasured);
    }
}

} // namespace
