/*
 * Asks systemctl about a list of units and turns its answers into one verdict. check_services runs
 * the commands and hands their raw output to judge_services, which starts no process itself and
 * works on text alone. Answers are paired with units purely by position, so the units must be
 * judged in the order in which they stood on the command line.
 */
#include "preflight/services_check.h"

#include "preflight/child.h"  // child_output
#include "preflight/text.h"   // join, trimmed_lines

namespace {

CheckResult make(const char* id, CheckVerdict verdict, std::string detail, std::string advice = "")
{
    return {id, verdict, std::move(detail), std::move(advice)};
}

// The units that are not enabled (`off`) and those enabled but not active
// (`idle`), each as "unit (what systemctl said)".
struct UnitStates {
    std::vector<std::string> off, idle;
};

// `enabled` and `active`: systemctl's answers, one line per unit of
// `units` in their order; a short answer leaves the rest unanswered.
UnitStates unit_states(const std::vector<std::string>& units, const std::vector<std::string>& enabled,
                       const std::vector<std::string>& active)
{
    // A missing line becomes an empty word, which equals neither "enabled" nor "active", so a unit
    // without an answer does not pass. With units a and b and the single answer "enabled", b lands
    // in off as "b (нет ответа)".
    auto said = [](const std::vector<std::string>& answers, std::size_t i) {
        return i < answers.size() ? answers[i] : std::string();
    };
    auto named = [](const std::string& unit, const std::string& word) {
        return unit + " (" + (word.empty() ? "нет ответа" : word) + ")";
    };
    UnitStates states;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string on = said(enabled, i), running = said(active, i);
        // Only the exact word passes: "static" puts a unit in off just as "disabled" does. A unit
        // enters one list at most, so one that runs without being enabled shows only in off.
        if (on != "enabled")
            states.off.push_back(named(units[i], on));
        else if (running != "active")
            states.idle.push_back(named(units[i], running));
    }
    return states;
}

} // namespace

CheckResult judge_services(const std::vector<std::string>& units, const std::optional<std::string>& enabled,
                           const std::optional<std::string>& active, const std::string& error)
{
    if (!enabled)
        return make("services", CheckVerdict::warning, "состояние служб не узнать: " + error,
                    "Проверьте службы вручную: systemctl status.");
    // No output from is-active counts as an empty list, so each enabled unit becomes idle instead
    // of passing as running.
    const UnitStates states =
        unit_states(units, trimmed_lines(*enabled), active ? trimmed_lines(*active) : std::vector<std::string>{});
    const std::vector<std::string>& off = states.off;
    const std::vector<std::string>& idle = states.idle;
    // Tested before idle because failed outweighs a warning; the idle units still go into the same
    // detail.
    if (!off.empty())
        return make("services", CheckVerdict::failed,
                    "не включены: " + join(off, ", ") +
                        (idle.empty() ? "" : "; включены, но не работают: " + join(idle, ", ")),
                    "Последний этап ввода не выполнен: введите компьютер в домен снова (korvana-join).");
    if (!idle.empty())
        return make("services", CheckVerdict::warning, "включены, но не работают: " + join(idle, ", "),
                    "Посмотрите, почему служба остановилась: systemctl status, journalctl -u.");
    return make("services", CheckVerdict::ok, "включены и работают: " + join(units, ", "));
}

CheckResult check_services(const std::vector<std::string>& units, const Deadline& deadline)
{
    std::vector<std::string> enabled_argv = {"systemctl", "is-enabled"}, active_argv = {"systemctl", "is-active"};
    enabled_argv.insert(enabled_argv.end(), units.begin(), units.end());
    active_argv.insert(active_argv.end(), units.begin(), units.end());
    std::string error;
    std::optional<std::string> enabled = child_output(enabled_argv, deadline.local_step(), error);
    std::optional<std::string> active;
    // Without the first answer judge_services stops early, so a second child would only spend
    // time.
    if (enabled)
        active = child_output(active_argv, deadline.local_step(), error);
    return judge_services(units, enabled, active, error);
}
