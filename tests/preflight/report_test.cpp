// The report on standard output: JSON that other programs parse, and the
// table for people.
#include "preflight/report.h"

#include <gtest/gtest.h>

namespace {

// One check for each of four verdicts. The order matters: the table test erases checks by
// position.
CheckReport sample()
{
    CheckReport report;
    report.server = "ipa1.corp.example.test";
    report.checks = {
        {"dns-srv", CheckVerdict::ok, "LDAP: ipa1", ""},
        {"clock", CheckVerdict::warning, "KDC ahead by 120 s", "Sync the clock."},
        {"ports", CheckVerdict::failed, "443 closed", "Open 443."},
        {"credentials", CheckVerdict::skipped, "no account", ""},
    };
    return report;
}

TEST(JsonString, EscapesWhatJsonMustAndKeepsUtf8)
{
    // The NUL case passes its length, because a plain literal would end at the NUL. "\xff" and "a"
    // are separate literals because a hex escape would otherwise take in the "a". Each invalid
    // byte becomes its own U+FFFD (ef bf bd): two for the overlong form, three for the surrogate,
    // one for the lead byte cut off at the end.
    struct Case {
        std::string text, json;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nnext\ttab", "\"line\\nnext\\ttab\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1b[31m\x7f", "\"\\u001b[31m\\u007f\""},
        {"домен «ё»", "\"домен «ё»\""},
        {"\xff" "a\xc3", "\"\xef\xbf\xbd" "a\xef\xbf\xbd\""},              // stray bytes
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                          // overlong "/"
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},          // a surrogate
        {"\xf0\x9f\x99\x82", "\"\xf0\x9f\x99\x82\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_string(c.text), c.json);
}

TEST(ReportJson, IsOneObjectWithTheChecksInOrder)
{
    // The whole text is compared, so key order, spacing and the final newline are all fixed. Empty
    // advice is still written, as "".
    EXPECT_EQ(report_json(sample(), "corp.example.test", "ws01"),
              "{\"domain\": \"corp.example.test\", \"host\": \"ws01\", \"server\": \"ipa1.corp.example.test\", "
              "\"checks\": ["
              "{\"id\": \"dns-srv\", \"verdict\": \"ok\", \"detail\": \"LDAP: ipa1\", \"advice\": \"\"}, "
              "{\"id\": \"clock\", \"verdict\": \"warning\", \"detail\": \"KDC ahead by 120 s\", "
              "\"advice\": \"Sync the clock.\"}, "
              "{\"id\": \"ports\", \"verdict\": \"failed\", \"detail\": \"443 closed\", \"advice\": \"Open 443.\"}, "
              "{\"id\": \"credentials\", \"verdict\": \"skipped\", \"detail\": \"no account\", \"advice\": \"\"}"
              "]}\n");
}

TEST(ReportJson, GivesNullForAServerNotFound)
{
    // With `server` never set, the key stays and holds a bare null, not a quoted string; no checks
    // give an empty array.
    CheckReport report;
    EXPECT_EQ(report_json(report, "d", "h"), "{\"domain\": \"d\", \"host\": \"h\", \"server\": null, \"checks\": []}\n");
}

TEST(ReportTable, ShowsEachCheckOnALineAndTheOutcomeLast)
{
    // The verdict is padded to 9 characters and the id to 11, each followed by a space. Cyrillic
    // letters take two bytes in UTF-8, so padding by bytes would break the columns. The advice
    // part appears only when there is advice.
    std::string table = report_table(sample(), "corp.example.test", "ws01");
    EXPECT_EQ(table,
              "Проверка перед вводом в домен corp.example.test компьютера ws01:\n"
              "  норма     dns-srv     LDAP: ipa1\n"
              "  внимание  clock       KDC ahead by 120 s. Что делать: Sync the clock.\n"
              "  ОШИБКА    ports       443 closed. Что делать: Open 443.\n"
              "  пропущена credentials no account\n"
              "Итог: проверок с ошибкой: 1. Ввод в домен не удастся, пока они не исправлены.\n");
    CheckReport warned = sample();
    // Index 2 is the failed "ports" check; without it the one warning decides the outcome line.
    warned.checks.erase(warned.checks.begin() + 2);
    EXPECT_NE(report_table(warned, "d", "h").find("Итог: ошибок нет, предупреждений: 1."), std::string::npos);
    // Index 1 is the "clock" warning. What remains is one ok and one skipped check, so a skipped
    // check does not keep the outcome from being a pass.
    warned.checks.erase(warned.checks.begin() + 1);
    EXPECT_NE(report_table(warned, "d", "h").find("Итог: все проверки пройдены."), std::string::npos);
}

} // namespace
