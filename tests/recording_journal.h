#pragma once

// A journal that keeps the entries sent to it, for the tests of what a run
// records. Each entry is kept as its list of fields and, by name, as a map
// (a repeated field keeps its last value).

#include <map>
#include <string>
#include <vector>

#include "common/run_journal.h"

class RecordingJournal : public JournalSink {
public:
    struct Entry {
        std::vector<std::string> fields;
        std::map<std::string, std::string> by_name;

        bool has(const std::string& name) const { return by_name.count(name) != 0; }
        std::string operator[](const std::string& name) const
        {
            auto found = by_name.find(name);
            return found == by_name.end() ? "<absent>" : found->second;
        }
    };

    std::vector<Entry> entries;

    void send(const std::vector<std::string>& fields) override
    {
        Entry entry{fields, {}};
        for (const std::string& field : fields) {
            std::string::size_type eq = field.find('=');
            entry.by_name[field.substr(0, eq)] = eq == std::string::npos ? "" : field.substr(eq + 1);
        }
        entries.push_back(entry);
    }

    // The value of `name` in every entry, in order.
    std::vector<std::string> column(const std::string& name) const
    {
        std::vector<std::string> values;
        for (const Entry& entry : entries)
            values.push_back(entry[name]);
        return values;
    }
};
