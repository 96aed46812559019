/*
 * Turns the results of a run into the two forms that are printed: JSON for programs and a Russian
 * table for people. Both are built from the same check list, and each function returns a string
 * without printing or keeping state. The JSON side nests from json_string through check_json and
 * checks_json to report_json, while the table side joins a heading, report_rows and
 * report_summary. Text is made harmless at the point where it is inserted, by json_string on one
 * side and message_text on the other.
 */
#include "preflight/report.h"

#include "common/utf8.h"  // utf8_length, character_count, message_text

#include <cstdio>

namespace {

const char* verdict_word(CheckVerdict verdict)
{
    switch (verdict) {
    case CheckVerdict::ok: return "норма";
    case CheckVerdict::warning: return "внимание";
    case CheckVerdict::failed: return "ОШИБКА";
    case CheckVerdict::skipped: return "пропущена";
    }
    return "";
}

// Pads `text` with spaces to `width` characters (UTF-8 aware).
std::string pad(const std::string& text, std::size_t width)
{
    // Bytes would miscount Cyrillic, which takes two per letter: "норма" is 5 characters in 10
    // bytes, so width 10 adds 5 spaces. The comparison keeps the unsigned subtraction from
    // wrapping when the text is already wider, and such text is returned uncut.
    const std::size_t characters = character_count(text);
    return text + std::string(characters < width ? width - characters : 0, ' ');
}

} // namespace

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = utf8_length(text, i);
        // A length of 0 marks a byte that starts no valid sequence. Only that one byte is
        // replaced, and reading resumes at the next, so valid text after it survives.
        if (length == 0) {
            out += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

std::string check_json(const CheckResult& check, const std::string& more)
{
    // `more` goes in unescaped, so the caller must pass finished JSON that starts with its own
    // comma.
    return "{\"id\": " + json_string(check.id) + ", \"verdict\": \"" + verdict_name(check.verdict) +
           "\", \"detail\": " + json_string(check.detail) + ", \"advice\": " + json_string(check.advice) + more +
           "}";
}

std::string checks_json(const std::vector<CheckResult>& checks)
{
    std::string out = "[";
    const char* separator = "";
    for (const CheckResult& check : checks) {
        out += separator + check_json(check);
        separator = ", ";
    }
    return out + "]";
}

std::string report_json(const CheckReport& report, const std::string& domain, const std::string& host)
{
    return "{\"domain\": " + json_string(domain) + ", \"host\": " + json_string(host) +
           ", \"server\": " + (report.server.empty() ? "null" : json_string(report.server)) +
           ", \"checks\": " + checks_json(report.checks) + "}\n";
}

std::string report_rows(const std::vector<CheckResult>& checks)
{
    // Text from the network (records, naming contexts, library messages) is
    // shown as the journal's MESSAGE holds it: no control character reaches
    // the terminal.
    std::string out;
    for (const CheckResult& check : checks) {
        // The longest verdict word has 9 characters, so width 10 always leaves a space before the
        // id.
        out += "  " + pad(verdict_word(check.verdict), 10) + pad(check.id, 12) + message_text(check.detail);
        if (!check.advice.empty())
            out += ". Что делать: " + message_text(check.advice);
        out += "\n";
    }
    return out;
}

std::string report_summary(const CheckReport& report)
{
    std::size_t failed = 0, warnings = 0;
    for (const CheckResult& check : report.checks) {
        failed += check.verdict == CheckVerdict::failed;
        warnings += check.verdict == CheckVerdict::warning;
    }
    // The order sets the precedence: with one failure and two unmeasured checks, only the failure
    // is reported.
    if (failed > 0)
        return "Итог: проверок с ошибкой: " + std::to_string(failed) +
               ". Ввод в домен не удастся, пока они не исправлены.\n";
    if (report.unmeasured() > 0)
        return "Итог: ошибок не найдено, но не проверено за отведенное время: " +
               std::to_string(report.unmeasured()) + ". Ввод в домен может не удаться; повторите проверку.\n";
    if (warnings > 0)
        return "Итог: ошибок нет, предупреждений: " + std::to_string(warnings) +
               ". Ввод в домен возможен; прочтите предупреждения.\n";
    return "Итог: все проверки пройдены. Ввод в домен возможен.\n";
}

std::string report_table(const CheckReport& report, const std::string& domain, const std::string& host)
{
    return "Проверка перед вводом в домен " + message_text(domain) + " компьютера " + message_text(host) + ":\n" +
           report_rows(report.checks) + report_summary(report);
}
