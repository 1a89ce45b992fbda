"""Runs the built copia as a user would: in a fresh directory, from outside.

The command that starts copia is given with --copia, e.g.
  --copia build/native/copia
  --copia "wine build/win32-check/copia.exe" --windows
  --copia "qemu-aarch64 -L /usr/aarch64-linux-gnu build/arm64/copia" --emulated
so that the same cases check every build.
"""

import contextlib
import os
import pathlib
import re
import shlex
import shutil
import signal
import subprocess
import tempfile

import pytest

import wine
from capabilities import CAPABILITIES, Build, build_of
from support import MESSAGES, NOBODY, RUN_TIMEOUT

BUILD = pytest.StashKey[Build]()


def pytest_addoption(parser):
    parser.addoption("--copia", required=True, help="the command that runs copia")
    parser.addoption("--windows", action="store_true", help="the command runs the Windows build")
    parser.addoption("--emulated", action="store_true",
                     help="the command runs a build for another architecture under qemu-user")
    parser.addoption("--hold", type=pathlib.Path, help="the Windows helper that holds a file open")
    parser.addoption("--drop-locks", type=pathlib.Path,
                     help="the Windows helper that makes the wineserver drop a file's Unix locks")
    parser.addoption("--failing", type=pathlib.Path,
                     help="the Windows build whose kernel32 calls fail on demand")


# Ctrl-C, SIGTERM (tests/run's stop) and SIGHUP (a closed terminal, a
# dropped SSH session).
STOPPING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _stopped(signum, frame):
    # The case stops, and every fixture is torn down (scratch removed, mounts
    # unmounted, Wine stopped) before pytest exits. A second signal of any
    # of the three must not cut that short.
    for stopping in STOPPING_SIGNALS:
        signal.signal(stopping, signal.SIG_IGN)
    if signum == signal.SIGINT:
        raise KeyboardInterrupt
    pytest.exit(f"stopped by {signal.Signals(signum).name}", returncode=128 + signum)


def pytest_configure(config):
    for stopping in STOPPING_SIGNALS:
        signal.signal(stopping, _stopped)
    if config.option.copia:  # None only for --help
        config.stash[BUILD] = build_of(_command(config), config.option.windows,
                                       config.option.emulated)


def _command(config):
    """The words that start copia, its program's path made absolute."""
    command = shlex.split(config.getoption("--copia"))
    command[-1] = str(pathlib.Path(command[-1]).resolve())
    return command


def pytest_report_header(config):
    # Said first, as a package build that runs these cases as root changes
    # the builder's machine while they run.
    build = config.stash.get(BUILD, None)
    if build is None:
        return None
    done = [what for name, what in (("mount", "mount tmpfs file systems"),
                                    ("loop-device", "attach loop devices"))
            if CAPABILITIES[name](build) is None]
    if not done:
        return None
    return (f"copia's cases {' and '.join(done)} on this machine, under TMPDIR, and remove"
            " each as its case ends")


# How many cases were left out as the other platform's.
OTHER_PLATFORM = pytest.StashKey[int]()


def pytest_collection_modifyitems(config, items):
    for item in items:
        for mark in item.iter_markers("needs"):
            unknown = set(mark.args) - CAPABILITIES.keys()
            if unknown:
                raise pytest.UsageError(f"{item.nodeid} needs what no capability is: {unknown}")
    # Each build runs the cases its platform has. The others can never run
    # on it, so they are deselected, as -m would, and say nothing a person
    # could act on.
    build = config.stash.get(BUILD, None)
    if build is None:
        return
    other = "posix" if build.windows else "windows"
    kept = [item for item in items if other not in item.keywords]
    left_out = [item for item in items if other in item.keywords]
    config.stash[OTHER_PLATFORM] = len(left_out)
    if left_out:
        config.hook.pytest_deselected(items=left_out)
        items[:] = kept


def pytest_terminal_summary(terminalreporter, config):
    # pytest's last line counts both deselections as one; these lines tell
    # them apart, so that tests/run reports only those of -m or -k.
    build = config.stash.get(BUILD, None)
    if build is None:
        return
    other = config.stash.get(OTHER_PLATFORM, 0)
    chosen = len(terminalreporter.stats.get("deselected", [])) - other
    if other:
        platform = "POSIX" if build.windows else "Windows"
        terminalreporter.write_line(f"{other} deselected: the {platform} cases, which this build"
                                    " cannot run")
    if chosen:
        how = [f"-{option} {shlex.quote(value)}" for option, value
               in (("m", config.option.markexpr), ("k", config.option.keyword)) if value]
        terminalreporter.write_line(f"{chosen} deselected by {' and '.join(how)}")


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_setup(item):
    # Every case of a Windows build needs Wine.
    build = item.config.stash[BUILD]
    needed = ["wine"] + [name for mark in item.iter_markers("needs") for name in mark.args]
    for name in needed:
        missing = CAPABILITIES[name](build)
        if missing is None:
            continue
        if os.environ.get("COPIA_CI") == "1" and not missing.expected:
            pytest.fail(f"{missing.reason}; under COPIA_CI=1 every case must run", pytrace=False)
        pytest.skip(missing.reason)


class Copia:
    def __init__(self, command, wine_session, scratch, stack):
        self.command = command
        self.wine = wine_session  # None for the native builds
        self.newline = "\r\n" if self.windows else "\n"
        self.scratch = scratch
        self.stack = stack  # ends the Wine sessions started on the way
        self.nobody_wine = None

    def run(self, cwd, args=(), stdout=subprocess.PIPE, user=None, preexec_fn=None, command=None,
            timeout=RUN_TIMEOUT, environment=None):
        """Runs copia in cwd; as `user` (a uid) when given and the tests run
        as root; with the variables of `environment` added to its own."""
        drop = user is not None and os.geteuid() == 0
        env = self.wine_env(unprivileged=drop)
        if environment:
            env = dict(env or os.environ, **environment)
        return subprocess.run(
            (command or self.command) + list(args),
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            stdout=stdout,
            stderr=subprocess.PIPE,
            user=user if drop else None,
            group=user if drop else None,
            extra_groups=[] if drop else None,
            env=env,
            preexec_fn=preexec_fn,
            timeout=timeout,
        )

    @property
    def windows(self):
        return self.wine is not None

    def line(self, which):
        """What a run prints: the line of MESSAGES[which], or nothing for None."""
        return (MESSAGES[which] + self.newline).encode() if which else b""

    def unprivileged_command(self):
        """The command as NOBODY can run it: the program where it was built
        when NOBODY can reach it, as a TMPDIR mounted noexec needs; else a
        copy in the scratch (a checkout in a home of mode 700, say)."""
        program = self.command[-1]
        needed = "-r" if self.windows else "-x"  # Wine reads copia.exe
        if os.geteuid() != 0 or subprocess.run(["test", needed, program], user=NOBODY,
                                               group=NOBODY, extra_groups=[]).returncode == 0:
            return self.command
        path = self.scratch / pathlib.Path(program).name
        if not path.exists():
            shutil.copy2(program, path)
            path.chmod(0o755)
        return self.command[:-1] + [str(path)]

    def wine_env(self, unprivileged=False):
        """The environment of a Wine run; None for the native builds."""
        if not self.windows:
            return None
        if not unprivileged:
            return self.wine.env
        # NOBODY gets a session of its own: Wine refuses a prefix its user
        # does not own, and as root it would open every file whatever its
        # permissions.
        if self.nobody_wine is None:
            self.nobody_wine = self.stack.enter_context(
                wine.Session(self.scratch / "wine-nobody", user=NOBODY))
        return self.nobody_wine.env


@pytest.fixture(autouse=True)
def kills_what_it_started(monkeypatch):
    """Ends the processes a case started and left running (a writer or a
    reader beside copia, a Windows program holding a file) when the case
    ends, however it ends: a failing case would otherwise leave them
    blocked on a FIFO for good."""
    started = []

    class Tracked(subprocess.Popen):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            started.append(self)

    monkeypatch.setattr(subprocess, "Popen", Tracked)
    yield
    for process in started:
        if process.poll() is None:
            process.kill()
            process.wait()


@pytest.fixture(scope="session")
def scratch():
    # World-searchable, unlike pytest's own temporary root, so that the
    # permission cases can run as an unprivileged user.
    base = pathlib.Path(tempfile.mkdtemp(prefix="copia-tests-"))
    base.chmod(0o755)
    yield base
    shutil.rmtree(base, ignore_errors=True)


@pytest.fixture(scope="session")
def copia(pytestconfig, scratch):
    command = _command(pytestconfig)
    with contextlib.ExitStack() as stack:
        session = None
        if pytestconfig.getoption("--windows"):
            # Every case needs the session: one line says why there is none.
            try:
                session = stack.enter_context(wine.Session())
            except wine.CannotStart as error:
                pytest.exit(f"Wine cannot start here: {error}", returncode=1)
        yield Copia(command, session, scratch, stack)


@pytest.fixture
def workdir(scratch, request):
    name = re.sub(r"[^\w.-]+", "-", request.node.name)[:40]
    path = pathlib.Path(tempfile.mkdtemp(dir=scratch, prefix=name + "-"))
    path.chmod(0o755)
    return path


@pytest.fixture
def away(copia, scratch):
    """A directory away from workdir. For the Windows build it is on another
    drive letter than workdir: C:, the prefix's drive_c, where workdir is on
    Z:, so that a file reached through it comes through another volume."""
    base = copia.wine.prefix / "drive_c" if copia.windows else scratch
    path = pathlib.Path(tempfile.mkdtemp(dir=base, prefix="away-"))
    path.chmod(0o755)
    yield path
    shutil.rmtree(path, ignore_errors=True)
