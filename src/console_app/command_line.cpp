#include "console_app/command_line.h"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "console_app/escape.h"

namespace {

using Text = std::optional<std::string>;

// One option: its two spellings and the field it sets. A value option's
// value name is its long name in capitals; the row without a field is the
// help.
struct Option {
    const char* short_form;
    const char* long_form;
    bool Options::*flag = nullptr;
    Text Options::*text = nullptr;

    Option(const char* s, const char* l) : short_form(s), long_form(l) {}
    Option(const char* s, const char* l, bool Options::*f) : short_form(s), long_form(l), flag(f) {}
    Option(const char* s, const char* l, Text Options::*t) : short_form(s), long_form(l), text(t) {}
};

// In the order of the usage line and the help's option list, which is also
// the order in which matches are tried and an ambiguity lists them.
const Option OPTIONS[] = {
    {"-h", "--help"},
    {"-i", "--gui", &Options::gui},
    {"-r", "--reboot", &Options::reboot},
    {"-f", "--force", &Options::force},
    {"-c", "--domain", &Options::domain},
    {"-u", "--account", &Options::account},
    {"-pc", "--pc", &Options::pc},
    {"-p", "--password", &Options::password},
    {"-d", "--host", &Options::host},
    {"-R", "--remove", &Options::remove},
};

struct UsageError {
    std::string message;
};
struct HelpRequested {};

std::string value_name(const Option& o)
{
    std::string name = o.long_form + 2;
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// "argument -c/--domain", as errors name an option.
std::string argument(const Option& o)
{
    return std::string("argument ") + o.short_form + "/" + o.long_form;
}

bool starts_with(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The option spelled exactly `spelling`, or null.
const Option* find_exact(const std::string& spelling)
{
    for (const Option& o : OPTIONS)
        if (spelling == o.short_form || spelling == o.long_form)
            return &o;
    return nullptr;
}

// What Python's \d matches: the decimal digits of Unicode 14, which come in
// runs of ten. These are the runs' zeros.
const char32_t DIGIT_ZEROS[] = {
    0x30, 0x660, 0x6f0, 0x7c0, 0x966, 0x9e6, 0xa66, 0xae6, 0xb66, 0xbe6, 0xc66, 0xce6,
    0xd66, 0xde6, 0xe50, 0xed0, 0xf20, 0x1040, 0x1090, 0x17e0, 0x1810, 0x1946, 0x19d0, 0x1a80,
    0x1a90, 0x1b50, 0x1bb0, 0x1c40, 0x1c50, 0xa620, 0xa8d0, 0xa900, 0xa9d0, 0xa9f0, 0xaa50, 0xabf0,
    0xff10, 0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0, 0x11450, 0x114d0, 0x11650, 0x116c0,
    0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60, 0x16ac0, 0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2,
    0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0,
};

std::string utf8(char32_t c)
{
    auto byte = [](char32_t b) { return static_cast<char>(b); };
    if (c < 0x80)
        return {byte(c)};
    if (c < 0x800)
        return {byte(0xc0 | c >> 6), byte(0x80 | (c & 0x3f))};
    if (c < 0x10000)
        return {byte(0xe0 | c >> 12), byte(0x80 | (c >> 6 & 0x3f)), byte(0x80 | (c & 0x3f))};
    return {byte(0xf0 | c >> 18), byte(0x80 | (c >> 12 & 0x3f)), byte(0x80 | (c >> 6 & 0x3f)),
            byte(0x80 | (c & 0x3f))};
}

// The length of the decimal digit that `s` holds at `i`, or 0.
size_t digit_at(const std::string& s, size_t i)
{
    if (i >= s.size())
        return 0;
    if (static_cast<unsigned char>(s[i]) < 0x80)
        return s[i] >= '0' && s[i] <= '9' ? 1 : 0;
    for (char32_t zero : DIGIT_ZEROS)
        for (char32_t c = zero; c < zero + 10; ++c) {
            std::string digit = utf8(c);
            if (s.compare(i, digit.size(), digit) == 0)
                return digit.size();
        }
    return 0;
}

// -5, -.5, -0.25 (argparse's ^-\d+$|^-\d*\.\d+$, whose $ also allows one
// line end after the number); not -5. or -1e3.
bool looks_like_negative_number(std::string word)
{
    if (!word.empty() && word.back() == '\n')
        word.pop_back();
    if (word.size() < 2 || word[0] != '-')
        return false;
    size_t i = 1;
    auto skip_digits = [&] {
        size_t count = 0;
        for (size_t len; (len = digit_at(word, i)) > 0; i += len)
            ++count;
        return count;
    };
    size_t whole = skip_digits();
    if (i == word.size())
        return whole > 0;
    if (word[i] != '.')
        return false;
    ++i;
    return skip_digits() > 0 && i == word.size();
}

// A word as the parser sees it before acting on any: a known option
// (perhaps with text attached in the same word), an argument (a word that
// can be an option's value), or an unknown option.
struct Word {
    enum Kind { Known, Argument, Unknown } kind;
    const Option* option;
    std::string spelling;  // the spelling that matched: "-c", "--domain"
    Text attached;         // the rest of the word, if any

    Word(Kind k, const Option* o = nullptr, std::string s = {}, Text a = {})
        : kind(k), option(o), spelling(std::move(s)), attached(std::move(a))
    {
    }
};

// The options that a word can abbreviate. A long word ("--dom=x") matches
// every spelling that begins with its part before "="; a short word
// ("-ccorp") matches the option named by its first two characters, the
// rest attached, and every spelling that begins with the whole word.
std::vector<Word> prefix_matches(const std::string& word)
{
    bool is_long = word[1] == '-';
    size_t eq = is_long ? word.find('=') : std::string::npos;
    std::string prefix = word.substr(0, eq);
    Text attached = eq == std::string::npos ? Text() : word.substr(eq + 1);
    std::vector<Word> matches;
    for (const Option& o : OPTIONS)
        for (const char* spelling : {o.short_form, o.long_form}) {
            if (!is_long && word.compare(0, 2, spelling) == 0)
                matches.push_back({Word::Known, &o, spelling, word.substr(2)});
            else if (starts_with(spelling, prefix))
                matches.push_back({Word::Known, &o, spelling, attached});
        }
    return matches;
}

Word read_word(const std::string& word)
{
    if (word.empty() || word[0] != '-')
        return {Word::Argument};
    if (const Option* o = find_exact(word))
        return {Word::Known, o, word};
    if (word.size() == 1)
        return {Word::Argument};
    size_t eq = word.find('=');
    if (eq != std::string::npos)
        if (const Option* o = find_exact(word.substr(0, eq)))
            return {Word::Known, o, word.substr(0, eq), word.substr(eq + 1)};
    std::vector<Word> matches = prefix_matches(word);
    if (matches.size() > 1) {
        std::string list = matches.front().spelling;
        for (size_t k = 1; k < matches.size(); ++k)
            list += ", " + matches[k].spelling;
        throw UsageError{"ambiguous option: " + word + " could match " + list};
    }
    if (matches.size() == 1)
        return matches.front();
    if (looks_like_negative_number(word) || word.find(' ') != std::string::npos)
        return {Word::Argument};
    return {Word::Unknown};
}

class Parser {
public:
    explicit Parser(const std::vector<std::string>& words) : words_(words) {}

    Options parse()
    {
        // Every word up to "--" is read first, so that an ambiguous one is
        // an error wherever it stands.
        for (const std::string& word : words_) {
            if (word == "--")
                break;
            read_.push_back(read_word(word));
        }
        std::vector<std::string> unknown;
        for (size_t i = 0; i < words_.size();) {
            if (i == read_.size()) {  // "--" and all after it
                unknown.insert(unknown.end(), words_.begin() + static_cast<long>(i), words_.end());
                break;
            }
            if (read_[i].kind == Word::Known)
                i = take_option(i);
            else
                unknown.push_back(words_[i++]);
        }
        if (!unknown.empty()) {
            std::string list = unknown.front();
            for (size_t k = 1; k < unknown.size(); ++k)
                list += " " + unknown[k];
            throw UsageError{"unrecognized arguments: " + list};
        }
        return options_;
    }

private:
    // Takes the option word at `i` and its value; returns the index of the
    // next word. A word may hold several one-letter options (-ric corp):
    // none of them acts until the whole word has been read, so -hx is an
    // error while -ih is the help.
    size_t take_option(size_t i)
    {
        Word word = read_[i];
        std::vector<std::pair<const Option*, Text>> steps;
        for (;;) {
            if (word.option->text) {
                steps.push_back({word.option, take_value(*word.option, word.attached, i)});
                break;
            }
            steps.push_back({word.option, Text()});
            if (!word.attached)
                break;
            word = next_in_word(word);
        }
        for (const auto& [o, value] : steps) {
            if (o->text)
                options_.*(o->text) = value;
            else if (o->flag)
                options_.*(o->flag) = true;
            else
                throw HelpRequested{};
        }
        return i + 1;
    }

    // The value of the text option `option` whose word is at `i`: the text
    // `attached` to it, or else the next word, to which `i` then moves.
    // Notes where the value stands; throws when there is none.
    Text take_value(const Option& option, const Text& attached, size_t& i)
    {
        if (attached) {
            // Attached text is always the end of the option's word. An
            // attached "--" stays the value "--" (argparse drops it).
            places_.push_back({option.long_form, i, words_[i].size() - attached->size()});
            return attached;
        }
        if (i + 1 >= read_.size() || read_[i + 1].kind != Word::Argument)
            throw UsageError{argument(option) + ": expected one argument"};
        ++i;
        places_.push_back({option.long_form, i, 0});
        return words_[i];
    }

    // The option that follows the flag `word` in the same word: what is
    // attached to a one-letter flag names more one-letter options (-ric: -r,
    // then -i, then -c). Throws when it names none.
    static Word next_in_word(const Word& word)
    {
        const std::string& rest = *word.attached;
        const Option* next = nullptr;
        if (word.spelling[1] != '-' && !rest.empty())
            next = find_exact(std::string("-") + rest.front());
        if (!next)
            throw UsageError{argument(*word.option) + ": ignored explicit argument '" + rest + "'"};
        return {Word::Known, next, std::string("-") + rest.front(), rest.size() > 1 ? Text(rest.substr(1)) : Text()};
    }

    const std::vector<std::string>& words_;
    std::vector<Word> read_;
    Options options_;

public:
    std::vector<ValuePlace> places_;
};

std::string escaped(const Text& text)
{
    if (!text || text->empty())
        return "";
    return escape_text(*text);
}

} // namespace

bool Options::operator==(const Options& other) const
{
    for (const Option& o : OPTIONS) {
        if (o.flag && this->*(o.flag) != other.*(o.flag))
            return false;
        if (o.text && this->*(o.text) != other.*(o.text))
            return false;
    }
    return true;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& words)
{
    ParsedCommandLine result;
    Parser parser(words);
    try {
        result.options = parser.parse();
    } catch (const HelpRequested&) {
        result.outcome = ParsedCommandLine::Help;
    } catch (const UsageError& e) {
        result.outcome = ParsedCommandLine::UsageError;
        result.error = e.message;
    }
    result.values = std::move(parser.places_);
    return result;
}

std::vector<ValuePlace> password_places(const std::vector<std::string>& words)
{
    std::vector<ValuePlace> places;
    for (const ValuePlace& place : parse_command_line(words).values)
        if (std::string(place.long_form) == "--password")
            places.push_back(place);
    return places;
}

std::string usage_line(const std::string& prog)
{
    std::string line = "usage: " + prog;
    for (const Option& o : OPTIONS) {
        line += std::string(" [") + o.short_form;
        if (o.text)
            line += " " + value_name(o);
        line += "]";
    }
    return line;
}

std::string help_text(const std::string& prog)
{
    std::string text = usage_line(prog) + "\n\n" +
                       "Example of a single flag acting as a boolean and an option.\n\n" +
                       "options:\n";
    for (const Option& o : OPTIONS) {
        std::string forms = std::string("  ") + o.short_form;
        if (o.text)
            forms += " " + value_name(o);
        forms += std::string(", ") + o.long_form;
        if (o.text)
            forms += " " + value_name(o);
        if (!o.flag && !o.text)
            forms += std::string(24 - forms.size(), ' ') + "show this help message and exit";
        text += forms + "\n";
    }
    return text;
}

std::string program_name(const char* argv0)
{
    std::string path = argv0 && *argv0 ? argv0 : "korvana-join";
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Options parse_args(const std::string& prog, const std::vector<std::string>& words)
{
    ParsedCommandLine parsed = parse_command_line(words);
    switch (parsed.outcome) {
    case ParsedCommandLine::Help:
        std::cout << help_text(prog) << std::flush;
        std::exit(0);
    case ParsedCommandLine::UsageError:
        std::cerr << usage_line(prog) << "\n" << prog << ": error: " << parsed.error << std::endl;
        std::exit(2);
    case ParsedCommandLine::Run:
        break;
    }
    return std::move(parsed.options);
}

JoinData make_join_data(const Options& options)
{
    JoinData data;
    data.domain_name = escaped(options.domain);
    data.login = escaped(options.account);
    data.host = escaped(options.host);
    data.pc = options.pc;
    data.password = Secret(escaped(options.password));
    data.force = options.force;
    return data;
}
