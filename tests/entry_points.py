"""The entry points as their callers rely on them: tests/run's exit status,
its stop, its one run at a time and its closed output, every entry
point's refusal of an argument it does not take, and the architectures
that tools/lib.sh names once: the presets' and each table's.

Each runs from a scratch copy of the checkout that holds the script itself
and, in place of what it would start, fakes: tests/run's lint leg is a
fake tests/lint that passes, fails or holds until stopped, and
tools/setup does nothing. Run by the entry-points leg of tests/run, with no
conftest: these cases need no build of copia."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import textwrap
import time

import pytest

from support import HELPER_TIMEOUT, alive

ROOT = pathlib.Path(__file__).resolve().parent.parent

# tests/run waits a minute for a stopped leg to clean up before it kills it.
STOP_TIMEOUT = HELPER_TIMEOUT + 60

# The fake legs, run as tests/lint with $SCRATCH the scratch copy.
PASSING = "echo the leg ran\n"
FAILING = "echo the planted failure\nexit 3\n"
# A leg of two processes that waits to be stopped; each notes the SIGTERM
# that it gets, and the leg says when it is ready and who it is.
HELD = textwrap.dedent("""\
    trap 'touch "$SCRATCH/leg-got-term"; exit 143' TERM
    bash -c 'trap "touch \\"$SCRATCH/child-got-term\\"; exit 143" TERM; sleep 600 & wait' &
    echo "$$ $!" >"$SCRATCH/leg-pids"
    touch "$SCRATCH/ready"
    sleep 600 &
    wait
    """)
# A leg that prints a line, waits until the reader has gone, then prints
# more than a pipe holds and passes; with an "exit 3" added, fails.
LONG = textwrap.dedent("""\
    echo the first line
    while [ ! -e "$SCRATCH/go" ]; do sleep 0.01; done
    seq 100000
    """)


def copy_of(scratch, *paths):
    """A checkout in SCRATCH with the files PATHS of this one, and the
    library that the scripts source."""
    for path in (*paths, "tools/lib.sh"):
        (scratch / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / path, scratch / path)


def fake(path, body):
    """A script at PATH, put in place whole: a bash that runs the old one
    reads it as it goes, and must not find it rewritten under it."""
    path.parent.mkdir(parents=True, exist_ok=True)
    new = path.with_name(path.name + ".new")
    new.write_text("#!/bin/bash\n" + body)
    new.chmod(0o755)
    new.replace(path)


@pytest.fixture
def checkout(tmp_path):
    """A scratch checkout with tests/run, a tools/setup that does nothing,
    and a tests/lint that is written by each case."""
    copy_of(tmp_path, "tests/run")
    fake(tmp_path / "tools/setup", "exit 0\n")
    return tmp_path


def run(checkout, leg, *arguments, **options):
    fake(checkout / "tests/lint", leg)
    return subprocess.Popen([checkout / "tests/run", *arguments], env=dict(os.environ, SCRATCH=str(checkout)),
                            stdin=subprocess.DEVNULL, **options)


def wait_for(path, process):
    for _ in range(HELPER_TIMEOUT * 100):
        if path.exists():
            return
        assert process.poll() is None, f"tests/run ended first, with {process.returncode}"
        time.sleep(0.01)
    pytest.fail(f"no {path.name}")


# Each row: the leg, the exit status, the summary's last line, and what of
# the leg's output reaches the terminal: nothing of a passing leg, the end
# of a failing one. Its log keeps all of it.
@pytest.mark.parametrize("leg, status, last, logged, shown", [
    pytest.param(PASSING, 0, "passed: lint; failed: none;", "the leg ran\n", "", id="passing"),
    pytest.param(FAILING, 1, "passed: none; failed: lint;", "the planted failure\n",
                 "the planted failure\n", id="failing"),
])
def test_the_exit_status_says_whether_a_leg_failed(checkout, leg, status, last, logged, shown):
    process = run(checkout, leg, "lint", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    output, errors = process.communicate(timeout=HELPER_TIMEOUT)

    assert process.returncode == status, errors
    assert last in errors.splitlines()[-1], errors
    assert output == shown, errors
    assert (checkout / "build/logs/lint.log").read_text() == logged


@pytest.mark.parametrize("stop, status", [
    (signal.SIGTERM, 143),
    (signal.SIGHUP, 129),
    (signal.SIGINT, 130),
], ids=lambda value: value.name if isinstance(value, signal.Signals) else None)
def test_a_stopped_run_stops_the_whole_leg(checkout, stop, status):
    process = run(checkout, HELD, "lint", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wait_for(checkout / "ready", process)
    pids = [int(pid) for pid in (checkout / "leg-pids").read_text().split()]
    group = os.getpgid(pids[0])
    try:
        # Only one run at a time in a checkout, refused by name.
        second = run(checkout, PASSING, "lint", stderr=subprocess.PIPE, text=True)
        _, errors = second.communicate(timeout=HELPER_TIMEOUT)
        assert second.returncode == 1, errors
        assert "another tests/run is running in this checkout" in errors

        process.send_signal(stop)
        _, errors = process.communicate(timeout=STOP_TIMEOUT)

        assert process.returncode == status, errors
        # Each of the leg's processes was told to stop, and none is left.
        assert (checkout / "leg-got-term").exists(), errors
        assert (checkout / "child-got-term").exists(), errors
        left = [path.name for path in pathlib.Path("/proc").glob("[0-9]*")
                if alive(path.name) and os.getpgid(int(path.name)) == group]
        assert left == [], errors
    finally:
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass

    # The stopped run's lock went with it.
    after = run(checkout, PASSING, "lint", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    _, errors = after.communicate(timeout=HELPER_TIMEOUT)
    assert after.returncode == 0, errors


def test_a_process_that_a_leg_leaves_keeps_no_lock(checkout):
    # A daemon that outlives its leg, as a wineserver may for a while.
    daemon = "setsid sleep 600 </dev/null >/dev/null 2>&1 &\necho $! >\"$SCRATCH/daemon\"\n"
    first = run(checkout, daemon, "lint", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first.communicate(timeout=HELPER_TIMEOUT)
    pid = int((checkout / "daemon").read_text())
    try:
        second = run(checkout, PASSING, "lint", stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        _, errors = second.communicate(timeout=HELPER_TIMEOUT)
        assert second.returncode == 0, errors
    finally:
        os.kill(pid, signal.SIGKILL)


# Each row: where the closed output is, the leg, and the exit status: a
# passing leg's lines on stderr, and a failing one's end on stdout, are lost
# to it, and the status stands.
@pytest.mark.parametrize("both, leg, status", [
    pytest.param(False, LONG + "exit 3\n", 1, id="stdout"),
    pytest.param(True, LONG, 0, id="stdout-and-stderr"),
])
def test_a_closed_output_does_not_change_the_exit_status(checkout, both, leg, status):
    """tests/run | head -1, and tests/run 2>&1 | head -1; with stderr on
    the terminal, it tells of no broken pipe."""
    errors = checkout / "errors"
    with open(errors, "w") as terminal:
        process = run(checkout, leg, "lint", stdout=subprocess.PIPE,
                      stderr=subprocess.STDOUT if both else terminal)
    process.stdout.close()
    (checkout / "go").touch()
    process.wait(timeout=HELPER_TIMEOUT)

    assert process.returncode == status, errors.read_text()
    assert "pipe" not in errors.read_text().lower(), errors.read_text()
    log = (checkout / "build/logs/lint.log").read_text().splitlines()
    assert log[0] == "the first line" and log[-1] == "100000"


# Each entry point, the files of the checkout it needs to get as far as its
# arguments, and arguments it does not take.
REFUSALS = [
    ("tests/run", [], ["native debug"]),
    ("tests/run", [], ["lint", "no-such-leg"]),
    ("tests/release", [], ["x"]),
    ("tests/distribution", [], ["x"]),
    ("tests/release-packages", [], ["1.0"]),
    ("tests/release-rules", [], ["x"]),
    ("tests/lint", [], ["x"]),
    ("tests/empty-root", [], []),
    ("tests/empty-root", [], ["program", "emulator", "x"]),
    ("bench/run", ["tests/wine.py"], ["--bogus"]),
    ("bench/run", ["tests/wine.py"], ["--smallest", "x"]),
    (".ci/run", [], ["x"]),
    (".ci/fresh-root", ["README.md"], ["--bogus"]),
]


@pytest.mark.parametrize("script, needs, arguments", REFUSALS,
                         ids=[f"{script} {' '.join(arguments)}" for script, _, arguments in REFUSALS])
def test_an_argument_not_taken_is_refused(tmp_path, script, needs, arguments):
    copy_of(tmp_path, script, *needs)
    # Whatever the script would start, were it to run, notes that it ran
    # and fails.
    ran = "echo \"$0\" >>\"$SCRATCH/ran\"\nexit 1\n"
    for started in ("tools/setup", "tools/release", "tests/run", "tests/lint", "path/mmdebstrap"):
        if not (tmp_path / started).exists():
            fake(tmp_path / started, ran)
    process = subprocess.run(
        [tmp_path / script, *arguments], stdin=subprocess.DEVNULL, capture_output=True, text=True,
        timeout=HELPER_TIMEOUT,
        env=dict(os.environ, SCRATCH=str(tmp_path), PATH=f"{tmp_path / 'path'}:{os.environ['PATH']}",
                 COPIA_FRESH_ROOT_WORK=str(tmp_path / "fresh-root")))

    assert process.returncode == 64, process.stderr
    assert process.stderr.startswith(f"usage: {script}"), process.stderr
    assert not (tmp_path / "ran").exists(), process.stderr


# The trees that tests/run meets: a clone, with its git history and its
# debian/, and the trees that lack them, as the release's source archive
# lacks both. Each row: what the tree has, COPIA_CI, and how the release and
# distribution legs end.
TREES = [
    pytest.param((".git", "debian"), "", "passed: release distribution;", "", id="clone"),
    pytest.param((), "", "legs not run: release distribution;", "no git history and no debian/", id="archive"),
    pytest.param((), "1", "legs not run: release distribution;", "no git history and no debian/", id="archive-in-CI"),
    pytest.param(("debian",), "", "legs not run: release distribution;", "no git history (", id="debian-put-in"),
]


@pytest.mark.parametrize("has, ci, last, lacks", TREES)
def test_the_legs_that_need_a_clone_say_so_elsewhere(checkout, has, ci, last, lacks):
    for path in has:
        (checkout / path).mkdir()
    for leg in ("release", "distribution"):
        fake(checkout / f"tests/{leg}", f"touch \"$SCRATCH/ran-{leg}\"\n")
    process = subprocess.run([checkout / "tests/run", "release", "distribution"], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=HELPER_TIMEOUT,
                             env=dict(os.environ, SCRATCH=str(checkout), COPIA_CI=ci))

    # Nothing can give a tree its history: no failure, in CI neither.
    assert process.returncode == 0, process.stderr
    assert last in process.stderr.splitlines()[-1], process.stderr
    ran = {leg for leg in ("release", "distribution") if (checkout / f"ran-{leg}").exists()}
    if lacks:
        assert ran == set(), process.stderr
        for leg in ("release", "distribution"):
            assert (f"not running the {leg} leg: it needs a clone of the repository, and this tree has {lacks}"
                    in process.stderr), process.stderr
        assert ("no failure under COPIA_CI=1" in process.stderr) == bool(ci), process.stderr
    else:
        assert ran == {"release", "distribution"}, process.stderr


def setup_lists(tree):
    """tools/setup --list in TREE: each purpose's packages, as sets."""
    listed = subprocess.run([tree / "tools/setup", "--list"], capture_output=True, text=True, check=True,
                            timeout=HELPER_TIMEOUT).stdout
    return {line.split()[0]: set(line.split()[1:]) for line in listed.splitlines()}


needs_control = pytest.mark.skipif(not (ROOT / "debian/control").exists(),
                                   reason="needs a clone's debian/control, which the source archive leaves out")


@needs_control
def test_a_tree_without_debian_gets_the_packages_that_debian_control_names(tmp_path):
    """tools/setup's own copy of Build-Depends, which the source archive
    reads, gives every purpose what a clone's debian/control does, but the
    debhelper that only a package build uses."""
    copy_of(tmp_path, "tools/setup")

    assert setup_lists(tmp_path) == {purpose: packages - {"debhelper"}
                                     for purpose, packages in setup_lists(ROOT).items()}


@needs_control
@pytest.mark.parametrize("old, new, added", [
    pytest.param(" cmake,", " cmake, ninja-build,", "ninja-build", id="for the build"),
    pytest.param(" mount <!nocheck>", " mount <!nocheck>, gdb <!nocheck>", "gdb", id="for the tests"),
])
def test_build_depends_changed_alone_stops_tools_setup(tmp_path, old, new, added):
    copy_of(tmp_path, "tools/setup", "debian/control")
    control = tmp_path / "debian/control"
    assert old in control.read_text()
    control.write_text(control.read_text().replace(old, new, 1))

    process = subprocess.run([tmp_path / "tools/setup", "--list"], capture_output=True, text=True,
                             timeout=HELPER_TIMEOUT)

    assert process.returncode == 65, process.stderr
    assert added in process.stderr and "make the two agree" in process.stderr, process.stderr


def library_list(name):
    """A list that tools/lib.sh names once, as the scripts read it."""
    shown = subprocess.run(["bash", "-c", f'source tools/lib.sh && echo "${{{name}[@]}}"'],
                           cwd=ROOT, capture_output=True, text=True, check=True, timeout=HELPER_TIMEOUT)
    return shown.stdout.split()


def test_the_static_programs_architectures_are_the_presets():
    presets = json.loads((ROOT / "CMakePresets.json").read_text())["configurePresets"]
    architectures = [preset["name"].removeprefix("static-") for preset in presets
                     if preset["name"].startswith("static-")]
    assert library_list("static_architectures") == architectures


# The tables that hold each architecture's own facts (how its programs
# run here, its binutils): each row's architecture, in the library's
# order.
ARCHITECTURE_TABLES = [
    ("tests/static-programs", r"\nprograms=\(([^)]*)\n\)", r"\"(\w+)\|", "static_architectures"),
    ("tests/release-packages", r"\npackages=\(([^)]*)\n\)", r"\"(\$native|\w+) build/", "package_architectures"),
]


@pytest.mark.parametrize("script, block, word, name", ARCHITECTURE_TABLES,
                         ids=[script for script, _, _, _ in ARCHITECTURE_TABLES])
def test_each_table_of_architectures_has_the_librarys(script, block, word, name):
    found = re.search(block, (ROOT / script).read_text())
    assert found, f"{script} no longer holds its table where this case looks for it"
    rows = [row.replace("$native", "amd64") for row in re.findall(word, found.group(1))]
    assert rows == library_list(name), script
