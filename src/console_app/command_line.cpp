#include "console_app/command_line.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "console_app/escape.h"

namespace {

enum class Id { Help, Gui, Reboot, Force, Domain, Account, Pc, Password, Host, Remove };

struct Option {
    Id id;
    const char* short_form;
    const char* long_form;
    const char* value_name;  // null for a flag
};

// In the order of the usage line and the help's option list.
const Option OPTIONS[] = {
    {Id::Help, "-h", "--help", nullptr},
    {Id::Gui, "-i", "--gui", nullptr},
    {Id::Reboot, "-r", "--reboot", nullptr},
    {Id::Force, "-f", "--force", nullptr},
    {Id::Domain, "-c", "--domain", "DOMAIN"},
    {Id::Account, "-u", "--account", "ACCOUNT"},
    {Id::Pc, "-pc", "--pc", nullptr},
    {Id::Password, "-p", "--password", "PASSWORD"},
    {Id::Host, "-d", "--host", "HOST"},
    {Id::Remove, "-R", "--remove", nullptr},
};

struct UsageError {
    std::string message;
};
struct HelpRequested {};

const Option* find_short(const std::string& word)
{
    for (const Option& o : OPTIONS)
        if (word == o.short_form)
            return &o;
    return nullptr;
}

// An exact long form, or else the one long form that `name` begins.
const Option* find_long(const std::string& name, const std::string& word)
{
    std::vector<const Option*> matches;
    for (const Option& o : OPTIONS) {
        if (name == o.long_form)
            return &o;
        if (std::strncmp(o.long_form, name.c_str(), name.size()) == 0)
            matches.push_back(&o);
    }
    if (matches.empty())
        throw UsageError{"unrecognized arguments: " + word};
    if (matches.size() > 1) {
        std::string list;
        for (const Option* o : matches)
            list += std::string(list.empty() ? "" : ", ") + o->long_form;
        throw UsageError{"ambiguous option: " + name + " could match " + list};
    }
    return matches.front();
}

// -5, -.5, -0.5; not -1e3 or -5.
bool looks_negative_number(const std::string& word)
{
    if (word.size() < 2 || word[0] != '-')
        return false;
    size_t dot = word.find('.');
    for (size_t i = 1; i < word.size(); ++i)
        if (i != dot && !(word[i] >= '0' && word[i] <= '9'))
            return false;
    return dot == std::string::npos || dot + 1 < word.size();
}

// Whether a word can stand as the value of the option before it.
bool takes_as_value(const std::string& word)
{
    return word.empty() || word[0] != '-' || word == "-" || looks_negative_number(word);
}

std::string display_name(const Option& o)
{
    return std::string(o.short_form) + "/" + o.long_form;
}

class Parser {
public:
    explicit Parser(const std::vector<std::string>& words) : words_(words) {}

    Options parse()
    {
        while (next_ < words_.size()) {
            const std::string& word = words_[next_++];
            if (word == "--") {
                if (next_ < words_.size())
                    throw UsageError{"unrecognized arguments: " + words_[next_]};
                break;
            }
            if (word.size() < 2 || word[0] != '-' || looks_negative_number(word))
                throw UsageError{"unrecognized arguments: " + word};
            if (word[1] == '-')
                long_word(word);
            else
                short_word(word);
        }
        return options_;
    }

private:
    void long_word(const std::string& word)
    {
        size_t eq = word.find('=');
        std::string name = word.substr(0, eq);
        const Option* o = find_long(name, word);
        if (eq == std::string::npos)
            apply(*o, std::nullopt);
        else
            apply(*o, word.substr(eq + 1), true);
    }

    // -pc as a whole word is the flag; otherwise the first letter names the
    // option and the rest of the word is its value or more letters.
    void short_word(const std::string& word)
    {
        if (const Option* o = find_short(word)) {
            apply(*o, std::nullopt);
            return;
        }
        size_t eq = word.find('=');
        if (eq != std::string::npos) {
            if (const Option* o = find_short(word.substr(0, eq))) {
                apply(*o, word.substr(eq + 1), true);
                return;
            }
        }
        std::string rest = word.substr(1);
        while (!rest.empty()) {
            const Option* o = find_short(std::string("-") + rest[0]);
            if (!o)
                throw UsageError{"unrecognized arguments: " + word};
            rest.erase(0, 1);
            if (o->value_name) {
                bool has_eq = !rest.empty() && rest[0] == '=';
                if (rest.empty())
                    apply(*o, std::nullopt);
                else
                    apply(*o, has_eq ? rest.substr(1) : rest, has_eq);
                return;
            }
            if (!rest.empty() && rest[0] == '=')
                apply(*o, rest.substr(1), true);  // a flag given "=value": an error
            else
                apply(*o, std::nullopt);
        }
    }

    // `attached`: the value stood in the option's own word. For a flag, a
    // value given with "=" is an error.
    void apply(const Option& o, std::optional<std::string> attached, bool with_eq = false)
    {
        if (!o.value_name) {
            if (attached && with_eq)
                throw UsageError{"argument " + display_name(o) + ": ignored explicit argument '" +
                                 *attached + "'"};
            set_flag(o.id);
            return;
        }
        std::string value;
        if (attached) {
            value = *attached;
        } else {
            if (next_ >= words_.size() || !takes_as_value(words_[next_]))
                throw UsageError{"argument " + display_name(o) + ": expected one argument"};
            value = words_[next_++];
        }
        switch (o.id) {
        case Id::Domain: options_.domain = value; break;
        case Id::Account: options_.account = value; break;
        case Id::Password: options_.password = value; break;
        case Id::Host: options_.host = value; break;
        default: break;
        }
    }

    void set_flag(Id id)
    {
        switch (id) {
        case Id::Help: throw HelpRequested{};
        case Id::Gui: options_.gui = true; break;
        case Id::Reboot: options_.reboot = true; break;
        case Id::Force: options_.force = true; break;
        case Id::Pc: options_.pc = true; break;
        case Id::Remove: options_.remove = true; break;
        default: break;
        }
    }

    const std::vector<std::string>& words_;
    size_t next_ = 0;
    Options options_;
};

std::string escaped(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return "";
    return escape_text(*text);
}

} // namespace

bool Options::operator==(const Options& o) const
{
    return gui == o.gui && reboot == o.reboot && force == o.force && domain == o.domain &&
           account == o.account && pc == o.pc && password == o.password && host == o.host &&
           remove == o.remove;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& words)
{
    ParsedCommandLine result;
    try {
        result.options = Parser(words).parse();
    } catch (const HelpRequested&) {
        result.outcome = ParsedCommandLine::Help;
    } catch (const UsageError& e) {
        result.outcome = ParsedCommandLine::UsageError;
        result.error = e.message;
    }
    return result;
}

std::string usage_line(const std::string& prog)
{
    std::string line = "usage: " + prog;
    for (const Option& o : OPTIONS) {
        line += std::string(" [") + o.short_form;
        if (o.value_name)
            line += std::string(" ") + o.value_name;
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
        if (o.value_name)
            forms += std::string(" ") + o.value_name;
        forms += std::string(", ") + o.long_form;
        if (o.value_name)
            forms += std::string(" ") + o.value_name;
        if (o.id == Id::Help)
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

Options parse_args(int argc, char** argv)
{
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string prog = program_name(argc > 0 ? argv[0] : nullptr);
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
    return parsed.options;
}

JoinData make_join_data(const Options& options)
{
    JoinData data;
    data.domain_name = escaped(options.domain);
    data.login = escaped(options.account);
    data.host = escaped(options.host);
    data.pc = options.pc;
    data.password = escaped(options.password);
    data.force = options.force;
    return data;
}
