#!/usr/bin/env bash
# Shows the wizard to a person. Runs korvana-join on a virtual 1920 x 1080
# display inside the simulated client (tests/sim/korvana-sim), types values
# into the data-entry window and clicks through confirmation and progress to
# the success window, then answers "Да" (the simulated client's systemctl
# takes the reboot). A second run, whose join tool fails, ends in the
# failure window. A picture of every window is saved on the way.
#
#   tests/gui_app/screenshots.sh [BUILD_DIR]      (default: build)
#
# Pictures, in BUILD_DIR/screenshots/:
#   1-input.png            data entry, filled in
#   2-ask.png              confirmation
#   3-progress.png         progress, before the start
#   3-progress-running.png progress, while the fifth stage runs
#   4-result.png           success
#   5-error.png            failure
# It also checks that the join tool received the typed values unchanged.
#
# Needs root (for the simulated client), Xvfb, xdotool and ImageMagick.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
program=$build/korvana-join
sim=$root/tests/sim/korvana-sim
out=$build/screenshots
title="Ввод компьютера в домен Korvana"

die() {
    echo "screenshots: $*" >&2
    exit 1
}

[ -x "$program" ] || die "no $program; build first"
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps installs it)"
done
mkdir -p "$out"
work=$(mktemp -d)

# A display number that nothing uses yet, chosen by Xvfb and written once it
# takes connections. Nothing connects before the wizard: the server resets
# whenever its last client leaves, as Xvfb does by default.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wizard=
cleanup() {
    [ -z "$wizard" ] || kill "$wizard" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(cat "$work/display") QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work

# Waits until the one visible wizard window has the size WxH (so that a
# hand-over is over) and prints its id.
window_of_size() {
    local size=$1 ids id
    for _ in $(seq 150); do
        ids=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null || true)
        if [ "$(printf '%s\n' "$ids" | grep -c .)" = 1 ]; then
            id=$ids
            if xdotool getwindowgeometry "$id" | grep -q "Geometry: $size\$"; then
                echo "$id"
                return
            fi
        fi
        sleep 0.1
    done
    die "no single visible $size window; visible: ${ids:-none}"
}

shoot() { # WINDOW NAME
    sleep 0.5 # let it paint
    import -window "$1" "$out/$2.png"
    echo "saved $out/$2.png"
}

# Clicks at X, Y of the window's client area, where the form's widgets sit
# (the empty menu bar takes no height).
click() { # WINDOW X Y
    xdotool mousemove --sync --window "$1" "$2" "$3" click 1
}

type_into() { # WINDOW X Y TEXT
    # Characters beyond ASCII get keycodes of their own first (see
    # map_characters in tests/e2e/wizard_start_test.py).
    /usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import wizard_start_test as w
w.map_characters(sys.argv[2], sys.argv[3])' "$root/tests/e2e" "$DISPLAY" "$4"
    click "$1" "$2" "$3"
    xdotool type --delay 30 -- "$4"
}

start_wizard() { # KORVANA-SIM-OPTIONS...
    "$sim" "$@" -- "$program" >"$work/wizard.log" 2>&1 &
    wizard=$!
}

end_wizard() {
    local status=0
    wait "$wizard" || status=$?
    wizard=
    [ "$status" = 0 ] || die "korvana-join ended with status $status: $(cat "$work/wizard.log")"
}

# --- From data entry to success ----------------------------------------------

domain=corp.example.test account="Администратор" host=ws01 password="p@ss w0rd 'x' \$HOME"
cat >"$work/slow.scenario" <<'SCENARIO'
# The fifth stage takes a while, so the running bar can be seen.
korvana-salt-call patch_gp.run_update -> hold=3
SCENARIO
# The simulated domain's administrator is the account typed, with its password.
printf '%s\n' "$password" >"$work/password"
start_wizard --scenario "$work/slow.scenario" --journal "$work/journal" \
    --admin "$account" --admin-password-file "$work/password"

input=$(window_of_size 550x605)
xdotool windowfocus --sync "$input" 2>/dev/null || true
type_into "$input" 200 120 "$domain"
type_into "$input" 200 220 "$account"
type_into "$input" 200 310 "$host"
type_into "$input" 200 410 "$password"
click "$input" 28 488 # the forced-join box
shoot "$input" 1-input
click "$input" 90 572 # "Добавить в домен"

ask=$(window_of_size 300x200)
shoot "$ask" 2-ask
click "$ask" 54 142 # "Да"

progress=$(window_of_size 404x160)
shoot "$progress" 3-progress
click "$progress" 200 102 # "Начать установку"
sleep 1.5 # inside the fifth stage
import -window "$progress" "$out/3-progress-running.png"
echo "saved $out/3-progress-running.png"

result=$(window_of_size 330x200)
shoot "$result" 4-result
click "$result" 54 142 # "Да": the reboot, taken by the simulated systemctl
end_wizard

/usr/bin/python3 - "$work/journal" "$domain" "$account" "$password" "$host" <<'PYTHON'
import json, sys
journal, domain, account, password, host = sys.argv[1:]
calls = [json.loads(line) for line in open(journal, encoding="utf-8")]
args = lambda call: [a.encode("latin-1").decode("utf-8") for a in call["args"]]
join = [args(c) for c in calls if c["program"].endswith("/velto-freeipa-client")]
expected = ["-d", domain, "-u", account, "-p", password, "-y", "--par",
            f"--hostname={host}.{domain}  --force-join"]
if join != [expected]:
    sys.exit(f"screenshots: the join tool received {join}, not {[expected]}")
if args(calls[-1]) != ["reboot"] or not calls[-1]["program"].endswith("/systemctl"):
    sys.exit(f"screenshots: the last call was {calls[-1]}, not the reboot")
print("the join tool received the typed values unchanged; \"Да\" ran the reboot")
PYTHON

# --- A failing join tool -----------------------------------------------------

cat >"$work/failing.scenario" <<'SCENARIO'
velto-freeipa-client * -> exit=1 stdout="server = ipa.corp.example.test"
SCENARIO
start_wizard --scenario "$work/failing.scenario"
input=$(window_of_size 550x605)
click "$input" 90 572
ask=$(window_of_size 300x200)
click "$ask" 54 142
progress=$(window_of_size 404x160)
click "$progress" 200 102
error=$(window_of_size 300x180)
shoot "$error" 5-error
click "$error" 144 122 # "Закрыть"
end_wizard
