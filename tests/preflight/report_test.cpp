// The report on standard output: JSON that other programs parse, and the
// table for people.
#include "preflight/report.h"

#include <gtest/gtest.h>

namespace {

// One check of each of four verdicts, so every label is shown once. The order matters: a test
// below erases checks by their index.
CheckReport sample()
{
    CheckReport report;
    report.server = "ipa1.corp.example.test";
    // The rows leave out the last field, the mark of a check cut short, so the skipped one here
    // counts as skipped for another reason.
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
    // The text with a NUL is built with its length, 5, because a plain literal would end at "nul".
    // Some literals are split in two so that a hex escape does not take the letter after it as
    // another digit.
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
    // Compared whole, so the order of the keys, the spaces and the final newline are all fixed.
    // Empty advice stays as an empty string and is not dropped.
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
    // A report as constructed has no server and no checks: the server becomes null, but the checks
    // stay an empty array, so a parser can loop over them.
    CheckReport report;
    EXPECT_EQ(report_json(report, "d", "h"), "{\"domain\": \"d\", \"host\": \"h\", \"server\": null, \"checks\": []}\n");
}

TEST(ReportTable, ShowsEachCheckOnALineAndTheOutcomeLast)
{
    std::string table = report_table(sample(), "corp.example.test", "ws01");
    // The label column is 10 characters wide and the id column 12. Cyrillic letters take two bytes
    // in UTF-8, so the padding has to count characters: "норма" gets 5 spaces and "внимание" 2.
    EXPECT_EQ(table,
              "Проверка перед вводом в домен corp.example.test компьютера ws01:\n"
              "  норма     dns-srv     LDAP: ipa1\n"
              "  внимание  clock       KDC ahead by 120 s. Что делать: Sync the clock.\n"
              "  ОШИБКА    ports       443 closed. Что делать: Open 443.\n"
              "  пропущена credentials no account\n"
              "Итог: проверок с ошибкой: 1. Ввод в домен не удастся, пока они не исправлены.\n");
    CheckReport warned = sample();
    // Index 2 is the failed check. Removing it first leaves the warning at index 1 for the next
    // erase.
    warned.checks.erase(warned.checks.begin() + 2);
    EXPECT_NE(report_table(warned, "d", "h").find("Итог: ошибок нет, предупреждений: 1."), std::string::npos);
    // What remains is one ok and one skipped check: a skip without the unmeasured mark does not
    // keep the outcome from being a pass.
    warned.checks.erase(warned.checks.begin() + 1);
    EXPECT_NE(report_table(warned, "d", "h").find("Итог: все проверки пройдены."), std::string::npos);
}

TEST(ReportTable, ShowsTextFromTheNetworkWithItsControlCharactersEscaped)
{
    CheckReport report;
    // The first detail imitates an outcome line behind a carriage return; the second has stray
    // bytes and c2 9b, which is valid UTF-8 for a control character.
    report.checks = {
        {"realm", CheckVerdict::failed, "TXT \x1b[2J\x1b[H\rИтог: все проверки пройдены.\n\x07\x7f", "a\tb"},
        {"ipa-server", CheckVerdict::ok, "dc=\xff\xc3(\xc2\x9b" "2J", ""},
    };
    // Every control character and stray byte turns into a visible \x code, so the detail stays on
    // its own row and the real outcome is still last. Both bytes of c2 9b are escaped, and
    // ordinary Cyrillic is kept.
    EXPECT_EQ(report_table(report, "d\x1b", "h"),
              "Проверка перед вводом в домен d\\x1b компьютера h:\n"
              "  ОШИБКА    realm       TXT \\x1b[2J\\x1b[H\\x0dИтог: все проверки пройдены.\\x0a\\x07\\x7f. "
              "Что делать: a\\x09b\n"
              "  норма     ipa-server  dc=\\xff\\xc3(\\xc2\\x9b" "2J\n"
              "Итог: проверок с ошибкой: 1. Ввод в домен не удастся, пока они не исправлены.\n");
    // The JSON keeps the text, escaped as JSON escapes it.
    EXPECT_NE(report_json(report, "d", "h").find("\"TXT \\u001b[2J\\u001b[H\\u000dИтог"), std::string::npos);
}

TEST(ReportTable, SaysWhenChecksRanOutOfTimeThoughNoneFailed)
{
    CheckReport report;
    // The trailing true marks the two checks that ran out of time.
    report.checks = {
        {"dns-srv", CheckVerdict::warning, "LDAP: ipa1", "Add A records."},
        {"ports", CheckVerdict::skipped, "ipa1: не проверено: время проверки вышло", "Retry.", true},
        {"clock", CheckVerdict::skipped, "KDC: не проверено: время проверки вышло", "Retry.", true},
    };
    EXPECT_EQ(report.unmeasured(), 2u);
    EXPECT_FALSE(report.failed());
    // There is a warning too, but the unmeasured checks decide the outcome line.
    const std::string table = report_table(report, "d", "h");
    EXPECT_NE(table.find("Итог: ошибок не найдено, но не проверено за отведенное время: 2. Ввод в домен может не "
                         "удаться; повторите проверку.\n"),
              std::string::npos)
        << table;
    // A failed check outranks the two unmeasured ones, which are still in the report.
    report.checks.push_back({"credentials", CheckVerdict::failed, "wrong password", "Check it."});
    EXPECT_NE(report_table(report, "d", "h").find("Итог: проверок с ошибкой: 1."), std::string::npos);
}

} // namespace
