"""The stage lists as the program's code builds them: the Python tests' one
table of them. Nothing else in the tests writes a stage, a count of stages or
a service of theirs down; the manual page is the one written copy, and
tests/data/data_test.py holds it against this.

The lists come from tests/data/stage_lists, the build's program that prints
them from the code: its path is KORVANA_STAGE_LISTS (ctest sets it for every
test), else build/tests/stage_lists of the source tree.

    JOIN, REMOVAL     the lists as the manual shows them (DOMAIN, ACCOUNT,
                      PASSWORD, HOST; HOST for the removal's machine)
    JOIN_STAGE        the join stage's number (from 1)
    JOIN_TOOL         the program it runs
    SERVICES          the services that a join enables and a removal disables
    join(...), removal(host)   the lists built with other values
    number(stages, start)      the number of the stage that begins so
    platform_calls(stages)     what the stages call in the simulated client
"""
import functools
import json
import os
import shlex
import subprocess

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.environ.get("KORVANA_STAGE_LISTS") or os.path.join(SOURCE, "build", "tests", "stage_lists")


@functools.lru_cache(maxsize=None)
def _lists(domain, account, password, host, pc, force, removal_host):
    argv = [PROGRAM, "--json", "--domain=" + domain, "--account=" + account, "--password=" + password,
            "--host=" + host, "--removal-host=" + removal_host] + (["--pc"] if pc else []) + (["--force"] if force else [])
    try:
        out = subprocess.run(argv, stdout=subprocess.PIPE, check=True, timeout=60).stdout
    except FileNotFoundError:
        raise RuntimeError(f"no {PROGRAM}: build the tests (cmake --build build), or set KORVANA_STAGE_LISTS")
    return json.loads(out.decode("utf-8", "surrogateescape"))


def _text(value):
    return value.decode("utf-8", "surrogateescape") if isinstance(value, bytes) else value


def join(domain="DOMAIN", account="ACCOUNT", password="PASSWORD", host="HOST", pc=False, force=False):
    """The join stages for these values (texts or bytes, as they reach the
    stage list: after the console's escape rule)."""
    return list(_lists(_text(domain), _text(account), _text(password), _text(host), pc, force, "HOST")["join"])


def removal(host="HOST"):
    """The removal stages for the machine's host name `host`."""
    return list(_lists("DOMAIN", "ACCOUNT", "PASSWORD", "HOST", False, False, _text(host))["removal"])


_DEFAULT = _lists("DOMAIN", "ACCOUNT", "PASSWORD", "HOST", False, False, "HOST")
JOIN, REMOVAL = list(_DEFAULT["join"]), list(_DEFAULT["removal"])
JOIN_STAGE = _DEFAULT["join_stage"]
JOIN_TOOL = _DEFAULT["join_tool"]
SERVICES = list(_DEFAULT["services"])


def number(stages, start):
    """The number (from 1) of the first of `stages` that begins with `start`."""
    return next(i for i, stage in enumerate(stages, 1) if stage.startswith(start))


# In the simulated client (tests/sim/korvana-sim), mkdir and rm are the real
# ones and call nothing; /usr/bin/python3 runs the discovery script, whose
# stand-in records itself; every other program is a stand-in in /usr/bin, or
# at the path the stage names.
_UNRECORDED = ("mkdir", "rm")


def platform_calls(stages):
    """The calls that `stages` make of the simulated client's platform, in
    order, as (program, [arguments]) with texts."""
    calls = []
    for stage in stages:
        words = shlex.split(stage)
        if words[0] in _UNRECORDED:
            continue
        if words[0] == "/usr/bin/python3":
            words = words[1:]
        calls.append((words[0] if words[0].startswith("/") else "/usr/bin/" + words[0], words[1:]))
    return calls
