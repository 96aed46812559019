#include "preflight/options.h"

#include <algorithm>
#include <cstring>
#include <getopt.h>

const char CHECK_USAGE[] =
    "Использование: korvana-join-check -c ДОМЕН [-d ИМЯ_КОМПЬЮТЕРА] [-u УЧЕТНАЯ_ЗАПИСЬ [-p ПАРОЛЬ]] [--json]\n"
    "               korvana-join-check -c ДОМЕН [-d ИМЯ_КОМПЬЮТЕРА] -pc [-p ПАРОЛЬ] [--json]\n"
    "               korvana-join-check --state [-c ДОМЕН [-d ИМЯ_КОМПЬЮТЕРА]] [--json]\n"
    "               korvana-join-check --remove [-u УЧЕТНАЯ_ЗАПИСЬ [-p ПАРОЛЬ]] [--json]\n"
    "Проверяет, ничего не меняя, что мешало бы ввести этот компьютер в домен;\n"
    "с --state — работает ли ввод этого компьютера в домен и чем кончился последний запуск\n"
    "(с -c и -d — ещё и введён ли он в этот домен под этим именем);\n"
    "с --remove — что мешало бы вывести его из домена (korvana-join -i -R).\n"
    "  -c, --domain ДОМЕН          домен\n"
    "  -d, --host ИМЯ              короткое имя компьютера (по умолчанию имя этой машины)\n"
    "  -u, --account УЧЕТНАЯ_ЗАПИСЬ  проверить учетную запись и пароль\n"
    "  -pc, --pc                   проверить одноразовый пароль компьютера (входом в каталог как его запись)\n"
    "  -p, --password ПАРОЛЬ       пароль (без него он спрашивается в терминале)\n"
    "      --state                 состояние ввода: joined, half-joined, broken, not-joined или busy\n"
    "      --remove                проверить вывод из домена: ввод, билет Kerberos для ipa, сервер\n"
    "      --json                  вывести итог одним объектом JSON\n"
    "  -h, --help                  эта справка\n"
    "Код завершения: 0 — ни одна проверка не провалена, 1 — есть проваленная, 2 — ошибка в параметрах.\n";

namespace {

// "+": stop at the first word that is not an option, which is an error.
// The ":" tells a missing value from an unknown option.
const char SHORT_OPTIONS[] = "+:c:d:u:p:h";
const option LONG_OPTIONS[] = {
    {"domain", required_argument, nullptr, 'c'},   {"host", required_argument, nullptr, 'd'},
    {"account", required_argument, nullptr, 'u'},  {"password", required_argument, nullptr, 'p'},
    {"json", no_argument, nullptr, 'j'},           {"help", no_argument, nullptr, 'h'},
    {"pc", no_argument, nullptr, 'P'},
    {"state", no_argument, nullptr, 's'},          {"remove", no_argument, nullptr, 'R'},
    {nullptr, 0, nullptr, 0},
};

// Takes the -p that getopt_long has just returned, with `value`, from
// `word`: the flag -pc when it is the whole word "-pc", as korvana-join
// spells it ("-pcx" is the password "cx"), else the password.
void take_p(CheckOptions& options, const char* word, const char* value)
{
    if (std::strcmp(word, "-pc") == 0 && value == word + 2)
        options.pc = true;
    else
        options.password = value;
}

// The error of -pc beside -u, or "": an empty account, as the join is
// given it with -pc, is none (and dropped); another one is an error.
std::string pc_error(CheckOptions& options)
{
    if (!options.pc || !options.account)
        return "";
    if (!options.account->empty())
        return "с -pc проверяется одноразовый пароль записи компьютера: учетная запись (-u) не указывается "
               "или указывается пустой (-u '')";
    options.account.reset();
    return "";
}

// What is wrong with --state and the options given with it ("" when
// nothing is): `domain_given`, -c; `credentials`, -u, -p or -pc.
std::string state_combination_error(const CheckOptions& options, bool domain_given, bool credentials)
{
    if (credentials)
        return "--state проверяет ключи самого компьютера: -u, -p и -pc с ним не указываются";
    if (options.host && !domain_given)
        return "с --state имя компьютера (-d) сверяется только вместе с доменом (-c ДОМЕН)";
    if (domain_given && options.domain.empty())
        return "не указан домен (-c ДОМЕН)";
    return "";
}

// What is wrong with the options given together ("" when nothing is):
// `credentials`, any of -u, -p and -pc given; `placed`, -c or -d. Drops the
// empty account that -pc may come with.
std::string combination_error(CheckOptions& options, bool domain_given, bool credentials, bool placed)
{
    if (options.state && options.remove)
        return "--state и --remove не указываются вместе";
    if (options.state)
        return state_combination_error(options, domain_given, credentials);
    if (options.remove && (placed || options.pc))
        return "--remove берет домен, имя и сервер из ввода в домен: -c, -d и -pc с ним не указываются";
    if (!options.remove && (!domain_given || options.domain.empty()))
        return "не указан домен (-c ДОМЕН)";
    if (std::string error = pc_error(options); !error.empty())
        return error;
    if (options.password && !options.account && !options.pc)
        return options.remove ? "пароль (-p) проверяется только с учетной записью (-u)"
                              : "пароль (-p) проверяется только с учетной записью (-u) или с -pc";
    return "";
}

// The parse itself, on an argv that getopt_long may permute.
ParsedCheckOptions parse(int argc, char** argv)
{
    ParsedCheckOptions parsed;
    CheckOptions& options = parsed.options;
    bool help = false, domain_given = false, credentials = false, placed = false;
    opterr = 0;
    optind = 0;
    int c;
    while ((c = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
        case 'c': options.domain = optarg; domain_given = placed = true; break;
        case 'd': options.host = optarg; placed = true; break;
        case 'u': options.account = optarg; credentials = true; break;
        case 'p': take_p(options, argv[optind - 1], optarg); credentials = true; break;
        case 'P': options.pc = credentials = true; break;
        case 'j': options.json = true; break;
        case 's': options.state = true; break;
        case 'R': options.remove = true; break;
        case 'h': help = true; break;
        case ':':
            parsed.error = std::string("у параметра ") + (optopt ? std::string("-") + char(optopt) : argv[optind - 1]) +
                           " нет значения";
            return parsed;
        default:
            parsed.error = std::string("неизвестный параметр ") +
                           (optopt ? std::string("-") + char(optopt) : argv[optind - 1]);
            return parsed;
        }
    }
    if (help) {
        parsed.what = ParsedCheckOptions::help;
        return parsed;
    }
    if (optind < argc) {
        parsed.error = std::string("лишнее слово в командной строке: ") + argv[optind];
        return parsed;
    }
    parsed.error = combination_error(options, domain_given, credentials, placed);
    if (parsed.error.empty())
        parsed.what = ParsedCheckOptions::run;
    return parsed;
}

} // namespace

SecretFinder check_password_finder()
{
    // getopt_long takes "-pc" for -p with the value "c": that one is the flag.
    return [find = getopt_secrets(SHORT_OPTIONS, LONG_OPTIONS, {'p'})](const std::vector<std::string>& words) {
        std::vector<SecretPlace> places = find(words);
        places.erase(std::remove_if(places.begin(), places.end(),
                                    [&words](const SecretPlace& place) {
                                        return words[place.word] == "-pc" && place.offset == 2;
                                    }),
                     places.end());
        return places;
    };
}

ParsedCheckOptions parse_check_options(const std::vector<std::string>& words)
{
    // getopt_long permutes pointers only; the words are copied for it.
    std::vector<std::string> copies = words;
    // getopt_long starts at argv[1], so a program name has to fill the first place.
    std::vector<char*> argv = {const_cast<char*>("korvana-join-check")};
    for (std::string& word : copies)
        argv.push_back(word.data());
    // argv ends with a null pointer, which the count passed to parse leaves out.
    argv.push_back(nullptr);
    ParsedCheckOptions parsed = parse(static_cast<int>(argv.size() - 1), argv.data());
    optind = 0;  // a later parse starts afresh
    return parsed;
}
