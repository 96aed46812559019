"""bench/fleet --rollout and --rerun: the roll-out's time against its model,
and a re-run's cost per host against the engine's least task, each with the
controller's peak memory. bench/fleet's own help tells how to run them.

The controller's memory is measured two ways: the peak of a memory cgroup
of our own that holds ansible-playbook and everything it starts (its
workers, its ssh clients; cgroup v1's memory.max_usage_in_bytes, which also
counts the page cache they bring in, or v2's memory.peak), and the peak
resident size of its largest process (the main one, as a rule), from the
kernel's accounting of the processes it waited for. The simulated clients
run outside that cgroup.
"""
import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "sim"))
import fleet  # noqa: E402

PLAYBOOK_DIR = os.path.join(SOURCE, "deploy", "ansible")
JOIN_TOOL = "/usr/bin/velto-freeipa-client"
ACCOUNT, PASSWORD = "enroller", "bench-password"
MB = 1024 * 1024


def load():
    return os.getloadavg()[0]


# --- The controller's memory ---------------------------------------------------

def cgroup_base():
    """(the folder of this process's memory cgroup, the name of its peak
    file), where a cgroup of ours can be made below it; None otherwise."""
    with open("/proc/self/cgroup", encoding="ascii") as f:
        lines = [line.rstrip("\n").split(":", 2) for line in f]
    for _, controllers, path in lines:
        if "memory" in controllers.split(","):
            base = "/sys/fs/cgroup/memory" + path
            if os.access(base, os.W_OK):
                return base, "memory.max_usage_in_bytes"
    for _, controllers, path in lines:
        if controllers == "" and os.access("/sys/fs/cgroup" + path, os.W_OK) and \
                os.path.exists("/sys/fs/cgroup/cgroup.subtree_control"):
            return "/sys/fs/cgroup" + path, "memory.peak"
    return None


class Memory:
    """A memory cgroup of our own, made below ours, for the commands given
    to measured(); `path` is None where none can be made (only the largest
    process's peak is then measured)."""
    count = 0

    def __init__(self, name):
        found = cgroup_base()
        self.path = self.peak_file = None
        if found:
            Memory.count += 1
            path = os.path.join(found[0], f"korvana-bench-{os.getpid()}-{Memory.count}-{name}")
            try:
                os.mkdir(path)
                if os.path.exists(os.path.join(path, found[1])):
                    self.path, self.peak_file = path, os.path.join(path, found[1])
                else:
                    os.rmdir(path)
            except OSError:
                pass

    def enter(self):
        """In a child before its exec: moves it into this cgroup."""
        if self.path:
            with open(os.path.join(self.path, "cgroup.procs"), "w", encoding="ascii") as f:
                f.write(str(os.getpid()))

    def peak(self):
        if not self.peak_file:
            return None
        with open(self.peak_file, encoding="ascii") as f:
            return int(f.read())

    def resident(self):
        """The memory of the processes left in the cgroup, without the page
        cache (memory.stat's rss, or anon in v2), or None."""
        if not self.path:
            return None
        with open(os.path.join(self.path, "memory.stat"), encoding="ascii") as f:
            stat = dict(line.split() for line in f)
        return int(stat.get("rss", stat.get("anon", 0)))

    def pids(self):
        if not self.path:
            return []
        with open(os.path.join(self.path, "cgroup.procs"), encoding="ascii") as f:
            return [int(p) for p in f.read().split()]

    def hand_over(self, other):
        """Moves what is left here (the ssh connections that ControlPersist
        keeps, started by the plays measured here) into `other`."""
        for pid in self.pids():
            try:
                with open(os.path.join(other.path, "cgroup.procs"), "w", encoding="ascii") as f:
                    f.write(str(pid))
            except (OSError, TypeError):
                pass
        self.remove()

    def remove(self):
        """Ends what is left here (processes that our plays started: the
        connections that ControlPersist keeps) and removes the cgroup."""
        if not self.path:
            return
        for pid in self.pids():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        while True:
            try:
                os.rmdir(self.path)
                return
            except OSError:
                if time.monotonic() > deadline:
                    print(f"  (the cgroup {self.path} could not be removed)")
                    return
                time.sleep(0.1)


class Run:
    """What measured() found of one command."""

    def __init__(self, status, wall, memory, usage, resident):
        self.status, self.wall = status, wall
        self.peak = memory.peak()  # the cgroup's, page cache included
        self.resident = resident  # the most its processes held at once, without the page cache (sampled)
        self.largest = usage.ru_maxrss * 1024  # the largest process's peak resident size
        self.cpu = usage.ru_utime + usage.ru_stime  # its CPU and that of every process it waited for

    def memory(self):
        return (f"peak {megabytes(self.resident)} in its processes, {megabytes(self.peak)} with the page cache"
                f" (cgroup), largest process {megabytes(self.largest)}")


def measured(argv, env, memory, output):
    """Runs `argv` in the playbook's folder, in `memory`'s cgroup, its
    output into the file `output`, and returns a Run. The processes'
    memory is sampled every 0.2 s."""
    most, done = [0], threading.Event()

    def sample():
        while not done.wait(0.2):
            most[0] = max(most[0], memory.resident() or 0)

    sampler = threading.Thread(target=sample, daemon=True)
    with open(output, "wb") as out:
        started = time.monotonic()
        child = subprocess.Popen(argv, cwd=PLAYBOOK_DIR, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, preexec_fn=memory.enter)  # pylint: disable=subprocess-popen-preexec-fn
        sampler.start()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - started
        child.returncode = os.waitstatus_to_exitcode(status)
    done.set()
    sampler.join()
    return Run(child.returncode, wall, memory, usage, most[0] if memory.path else None)


def megabytes(value):
    return "-" if value is None else f"{value / MB:.0f} MB"


def play_env(home):
    return dict(os.environ, HOME=home, ANSIBLE_CONFIG=os.path.join(PLAYBOOK_DIR, "ansible.cfg"),
                ANSIBLE_NOCOLOR="1")


def write_settings(folder, deb, otp_host=None):
    """The role's settings: the account's enrolment, or with `otp_host` (a
    client's fqdn) the one-time passwords made there."""
    path = os.path.join(folder, "settings.yml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"korvana_join_domain: {fleet.DOMAIN}\nkorvana_join_account: {ACCOUNT}\n"
                f"korvana_join_password: !unsafe '{PASSWORD}'\nkorvana_join_deb: {deb}\n"
                # No servers of the domain answer in the simulated fleet; the
                # joins use the account, so that the figures compare with the
                # first join's.
                "korvana_join_preflight: false\n"
                + (f"korvana_join_otp_host: {otp_host}\n" if otp_host else "korvana_join_enrolment: account\n"))
    return path


def tail(path, lines=40):
    with open(path, encoding="utf-8", errors="replace") as f:
        return "".join(f.readlines()[-lines:])


# --- The roll-out ----------------------------------------------------------------

def ramp(count, concurrency):
    """The playbook's default batches for `count` hosts."""
    steps, left = [], count
    for size in [1, math.ceil(concurrency / 10)] + [concurrency] * count:
        if left <= 0:
            break
        steps.append(min(size, left))
        left -= size
    return steps


def most_at_once(intervals):
    """The most intervals (start, end) that overlap at any moment."""
    return max((sum(1 for s, e in intervals if s <= start < e) for start, _ in intervals), default=0)


def rollout(count, join_seconds, concurrency, deb, otp):
    """A first join of `count` fresh clients whose join tool takes
    `join_seconds`, with korvana_join_concurrency `concurrency` and the
    playbook's default ramp, by the account or, with `otp`, by one-time
    passwords made on one more client; prints the wall time against N·T/C
    and the goal, the controller's peak memory and the most joins seen at
    once."""
    ideal = count * join_seconds / concurrency
    goal = 1.2 * (ideal + 2 * join_seconds) + 5
    steps = ramp(count, concurrency)
    print(f"roll-out: {count} simulated clients, a join tool that takes T = {join_seconds} s,"
          f" C = {concurrency}; ramp {steps[:3]}..., {len(steps)} batches;"
          f" {'one-time passwords' if otp else 'the account'}; {os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        started = time.monotonic()
        with fleet.Fleet(os.path.join(scratch, "fleet"), count + (1 if otp else 0),
                         scenario=f"velto-freeipa-client -d * -> busy={join_seconds}\n",
                         admins={ACCOUNT: PASSWORD.encode()}) as the_fleet:
            settings = write_settings(scratch, deb, the_fleet.make_otp_host().fqdn if otp else None)
            print(f"  {count} clients up in {time.monotonic() - started:.0f} s (load {load():.1f})")
            memory = Memory("rollout")
            before = load()
            output, times = os.path.join(scratch, "rollout.log"), os.path.join(scratch, "times.json")
            env = dict(play_env(home), ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, "fleet_plugins"),
                       ANSIBLE_CALLBACKS_ENABLED="task_timer", KORVANA_TASK_TIMES=times)
            run = measured(["ansible-playbook", "-i", the_fleet.inventory, "korvana-join.yml", "-e", "@" + settings,
                            "-e", f"korvana_join_concurrency={concurrency}"], env, memory, output)
            after, wall = load(), run.wall
            left, connections = len(memory.pids()), memory.resident()
            memory.remove()
            if run.status:
                sys.exit(f"bench/fleet: the roll-out failed (status {run.status}):\n{tail(output)}")
            joins = [(e["started"], e["ended"]) for c in the_fleet.clients for e in c.entries()
                     if e["program"] == JOIN_TOOL and "started" in e]
        with open(times, encoding="utf-8") as f:
            spent = sorted(json.load(f), key=lambda t: -t[1])
    overhead = (wall - len(steps) * join_seconds) / len(steps)
    print(f"  wall {wall:.1f} s (load {before:.1f} at its start, {after:.1f} at its end),"
          f" {wall / ideal:.2f}x the ideal N·T/C = {ideal:.0f} s;"
          f" goal 1.2 x (N·T/C + 2T) + 5 s = {goal:.0f} s: {'met' if wall <= goal else 'NOT met'}")
    print(f"  {len(joins)} joins, at most {most_at_once(joins)} at once; per batch, beyond T:"
          f" {overhead:.1f} s")
    print(f"  the controller's memory: {run.memory()}; left after the play: {left} processes"
          f" (ssh connections that ControlPersist keeps), {megabytes(connections)}")
    print("  where the time went, each task's batches added up: "
          + ", ".join(f"{task} {seconds:.1f} s" for task, seconds in spent[:6]))


# --- The re-run ------------------------------------------------------------------

def alias_inventory(the_fleet, size, path):
    """An inventory of `size` names for the fleet's clients, in turn (name
    k reaches client k mod M: side by side, the names reach different
    clients). Each name's first part is its client's short name, so that
    the role takes each for the host enrolled under it."""
    with open(the_fleet.inventory, encoding="ascii") as f:
        settings = f.read().split("\n\n", 1)[1]
    clients = the_fleet.clients
    with open(path, "w", encoding="ascii") as f:
        f.write("[korvana_clients]\n")
        for k in range(size):
            c = clients[k % len(clients)]
            f.write(f"{c.name}.n{k:05d} ansible_port={c.port}\n")
        f.write("\n" + settings)


def write_play(folder, name, serial, task):
    path = os.path.join(folder, name + ".yml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"- name: {name}\n  hosts: korvana_clients\n  become: true\n  gather_facts: false\n"
                f"  serial: {serial}\n  tasks: {task}\n")
    return path


def rerun(sizes, client_count, deb, one_batch):
    """Joins `client_count` clients, then for each size N re-runs the role
    over N names of them beside an empty play and one raw command per host,
    in the role's default batches and, with `one_batch`, in one batch of N."""
    print(f"re-run: {client_count} simulated clients, named over and over; forks from ansible.cfg;"
          f" {os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "home")
        os.makedirs(home)
        settings = write_settings(scratch, deb)
        env = play_env(home)
        with fleet.Fleet(os.path.join(scratch, "fleet"), client_count, admins={ACCOUNT: PASSWORD.encode()}) as the_fleet:
            # The join keeps the connections (ControlPersist) in a cgroup of
            # their own: the plays measured after it find them warm.
            warm = Memory("connections")
            run = measured(
                ["ansible-playbook", "-i", the_fleet.inventory, "korvana-join.yml", "-e", "@" + settings,
                 "-e", f"korvana_join_serial={client_count}", "-e", f"korvana_join_concurrency={client_count}"],
                env, warm, os.path.join(scratch, "join.log"))
            if run.status:
                sys.exit(f"bench/fleet: the join failed:\n{tail(os.path.join(scratch, 'join.log'))}")
            print(f"  joined them in {run.wall:.1f} s")
            try:
                for size in sizes:
                    rerun_size(the_fleet, size, scratch, settings, env, warm, one_batch)
            finally:
                warm.remove()


def rerun_size(the_fleet, size, scratch, settings, env, warm, one_batch):
    inventory = os.path.join(scratch, f"inventory-{size}.ini")
    alias_inventory(the_fleet, size, inventory)
    role = ["ansible-playbook", "-i", inventory, "korvana-join.yml", "-e", "@" + settings]
    shapes = [("the role's default batches", "[1, 10, 100]", [])]
    if one_batch:
        shapes.append(("one batch", str(size),
                       ["-e", f"korvana_join_serial={size}", "-e", f"korvana_join_concurrency={size}"]))
    for shape, serial, extra in shapes:
        print(f"\n  N = {size} names, {shape} (serial {serial}):")
        plays = [("empty play", ["ansible-playbook", "-i", inventory,
                                 write_play(scratch, f"empty-{size}", serial, "[]")]),
                 ("raw task", ["ansible-playbook", "-i", inventory,
                               write_play(scratch, f"raw-{size}", serial,
                                          "[{name: One command, ansible.builtin.raw: 'true'}]")]),
                 ("role's re-run", role + extra)]
        seconds, cpus = {}, {}
        for name, argv in plays:
            memory = Memory(name.split()[0].strip("'"))
            before = load()
            output = os.path.join(scratch, f"{name.replace(' ', '_')}-{size}.log")
            run = measured(argv, env, memory, output)
            memory.hand_over(warm)
            if run.status:
                sys.exit(f"bench/fleet: the {name} failed (status {run.status}):\n{tail(output)}")
            seconds[name], cpus[name] = run.wall, run.cpu
            print(f"    {name:14} {run.wall:7.1f} s, {1000 * run.wall / size:5.2f} ms a host, the controller's CPU"
                  f" {1000 * run.cpu / size:5.2f} ms a host; {run.memory()}; load {before:.1f} -> {load():.1f}")
        for what, spent in (("wall time", seconds), ("controller's CPU time", cpus)):
            role_s, raw_s, empty_s = spent["role's re-run"], spent["raw task"], spent["empty play"]
            print(f"    per host, in {what}, the role's re-run is {role_s / raw_s:.2f}x the raw task (goal 1.5);"
                  f" over the empty play, {(role_s - empty_s) / max(raw_s - empty_s, 1e-9):.2f}x")


def main(argv):
    """--rollout [--count N] [--join-seconds T] [--concurrency C] FOLDER, or
    --rerun N[,N...] [--clients M] [--one-batch] FOLDER (FOLDER: where the
    one korvana-join_*.deb is)."""
    mode, options = argv[0], {"--count": "200", "--join-seconds": "20", "--concurrency": "50", "--clients": "100"}
    sizes = argv[1].split(",") if mode == "--rerun" else []
    rest = argv[2:] if mode == "--rerun" else argv[1:]
    one_batch, otp = "--one-batch" in rest, "--one-time-passwords" in rest
    rest = [a for a in rest if a not in ("--one-batch", "--one-time-passwords")]
    while rest[:1] and rest[0] in options:
        options[rest[0]] = rest[1]
        rest = rest[2:]
    folder = os.path.abspath(rest[0]) if rest else os.path.join(SOURCE, "build", "package")
    debs = [os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("korvana-join_") and n.endswith(".deb")]
    if len(debs) != 1:
        sys.exit(f"bench/fleet: expected one korvana-join_*.deb in {folder}; build it with scripts/package")
    if mode == "--rollout":
        rollout(int(options["--count"]), float(options["--join-seconds"]), int(options["--concurrency"]), debs[0], otp)
    else:
        rerun([int(s) for s in sizes], int(options["--clients"]), debs[0], one_batch)
