#include "preflight/krb5_conf.h"

#include "common/regular_file.h"
#include "preflight/child.h"
#include "preflight/text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <profile.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// Whether libkrb5 takes the file `name` of an included folder.
bool taken_from_folder(const std::string& name)
{
    const std::string suffix = ".conf";
    if (name.empty() || name[0] == '.')
        return false;
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (std::isalnum(c) && c < 0x80) || c == '-' || c == '_';
    });
}

// Whether `line` is an include or includedir line, as libkrb5 tells one:
// the word at the line's very start, then a blank. `folder` says which,
// `target` receives what it names.
bool include_line(const std::string& line, bool& folder, std::string& target)
{
    for (const char* word : {"includedir", "include"}) {
        const std::size_t length = std::strlen(word);
        if (line.compare(0, length, word) != 0 || length >= line.size() ||
            !std::isspace(static_cast<unsigned char>(line[length])))
            continue;
        folder = std::strcmp(word, "includedir") == 0;
        target = trim(line.substr(length));
        return !target.empty();
    }
    return false;
}

// The names that libkrb5 takes from the folder at `path`, in its order
// (sorted); none when it cannot be listed.
std::vector<std::string> folder_names(const std::string& path)
{
    std::vector<std::string> names;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return names;
    }
    while (const dirent* entry = readdir(folder))
        if (taken_from_folder(entry->d_name))
            names.emplace_back(entry->d_name);
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

// One walk over the files of one krb5.conf; the first fault stops it.
class Walk {
public:
    explicit Walk(std::string top) : top_(std::move(top)) {}

    const std::string& fault() const { return fault_; }

    // The file at `path`, included by `includer` ("" for the top).
    void file(const std::string& path, const std::string& includer, int depth)
    {
        const FileText text = read_regular_file(path);
        const std::string where = includer.empty() ? path : includer + " включает " + path;
        if (text.state == FileText::unreadable && text.error == 0) {
            fault_ = where + ": " + text.reason;
            return;
        }
        if (text.state != FileText::read)
            return;  // libkrb5 refuses it and says why
        total_ += text.text.size();
        if (total_ > MOST_KRB5_CONF_SIZE) {
            fault_ = top_ + " и то, что он включает, вместе больше " +
                     std::to_string(MOST_KRB5_CONF_SIZE >> 20) + " МиБ";
            return;
        }
        std::istringstream lines(text.text);
        std::string line, target;
        bool folder = false;
        while (fault_.empty() && std::getline(lines, line)) {
            if (!include_line(line, folder, target))
                continue;
            if (depth >= MOST_INCLUDE_DEPTH)
                return;  // libkrb5 refuses such nesting itself
            if (folder)
                for (const std::string& name : folder_names(target)) {
                    file(target + "/" + name, path, depth + 1);
                    if (!fault_.empty())
                        return;
                }
            else
                file(target, path, depth + 1);
        }
    }

private:
    std::string top_;
    std::string fault_;
    std::size_t total_ = 0;
};

// The realm's first KDC as libkrb5 reads the settings at `path`, or "".
std::string profile_kdc(const std::string& path, const std::string& realm)
{
    const char* files[] = {path.c_str(), nullptr};
    profile_t profile = nullptr;
    if (profile_init_flags(files, 0, &profile) != 0)
        return "";
    const char* names[] = {"realms", realm.c_str(), "kdc", nullptr};
    char** values = nullptr;
    std::string kdc;
    if (profile_get_values(profile, names, &values) == 0 && values && values[0])
        kdc = trim(values[0]);
    if (values)
        profile_free_list(values);
    profile_release(profile);
    return kdc;
}

} // namespace

std::string krb5_conf_fault(const std::string& path)
{
    Walk walk(path);
    walk.file(path, "", 0);
    return walk.fault();
}

ConfiguredKdc configured_kdc(const std::string& path, const std::string& realm, std::chrono::milliseconds limit)
{
    ConfiguredKdc configured;
    configured.fault = krb5_conf_fault(path);
    if (!configured.fault.empty())
        return configured;
    std::string error;
    std::optional<std::string> kdc = forked_output([&] { return profile_kdc(path, realm); }, limit, error);
    if (kdc)
        configured.kdc = *kdc;
    else
        configured.fault = "libkrb5 читал " + path + " и " + error;
    return configured;
}
