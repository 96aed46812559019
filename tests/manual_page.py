"""The manual page (data/korvana-join.8) as man shows it, and the stage
lists it gives. The page is the one written copy of the stage lists:
tests/data/data_test.py checks it against the code's (tests/stage_table.py),
which every other test reads."""
import os
import re
import subprocess

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "korvana-join.8")
CHECK_PAGE = os.path.join(os.path.dirname(PAGE), "korvana-join-check.8")


def render_page(width, page=PAGE):
    """The page as man shows it, without formatting; fails on any warning."""
    result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                            timeout=60, env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH=str(width)))
    if result.returncode != 0 or result.stderr:
        raise AssertionError("man --warnings: status %d\n%s" % (result.returncode, result.stderr))
    return result.stdout


def sections(text):
    """{heading: its lines} of a rendered page; headings start in column 0."""
    found, name = {}, None
    for line in text.splitlines()[1:-1]:  # no running header and footer
        if line and not line[0].isspace():
            name = line
            found[name] = []
        elif name:
            found[name].append(line)
    return found


def indented(lines, depth):
    """The lines that start at exactly `depth` spaces, stripped."""
    return [l.strip() for l in lines if re.match(" {%d}\\S" % depth, l)]


def stage_lists():
    """(the join stages, the removal stages) as the page lists them: the join
    built with DOMAIN, ACCOUNT, PASSWORD and HOST, the removal with HOST for
    the machine's host name."""
    # Wide enough that no line is filled over two: one paragraph, one line.
    page = sections(render_page(1000))
    return indented(page["THE JOIN"], 11), indented(page["THE REMOVAL"], 11)
