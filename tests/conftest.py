"""Runs the built copia as a user would: in a fresh directory, from outside.

The command that starts copia is given with --copia, e.g.
  --copia build/native/copia
  --copia "wine build/win32/copia.exe" --windows
so that the same cases check every build.
"""

import os
import pathlib
import shlex
import shutil
import subprocess
import tempfile

import pytest

SOURCE = "esempio.exe"
TARGET = "nuovo.exe"
MESSAGES = {
    "source": "File in lettura non aperto",
    "target": "File in scrittura non aperto",
    "read": "Errore di lettura",
    "write": "Errore di scrittura",
}
FAILURE = 255  # -1 as POSIX and Wine show an exit status
# The uid and gid that the permission cases drop to when the tests run as
# root, for whom every file is readable and writable.
NOBODY = 65534


def pytest_addoption(parser):
    parser.addoption("--copia", required=True, help="the command that runs copia")
    parser.addoption("--windows", action="store_true", help="the command runs the Windows build")
    parser.addoption("--hold", type=pathlib.Path, help="the Windows helper that holds a file open")


def pytest_configure(config):
    config.addinivalue_line("markers", "posix: needs the native POSIX build")
    config.addinivalue_line("markers", "windows: needs the Windows build")
    config.addinivalue_line("markers", "release: needs the release build: sanitizers allow no preloading or tracing")


def pytest_collection_modifyitems(config, items):
    # Each build runs the cases its platform has; the others are left out.
    other = "posix" if config.getoption("--windows") else "windows"
    left_out = [item for item in items if other in item.keywords]
    if left_out:
        config.hook.pytest_deselected(items=left_out)
        items[:] = [item for item in items if other not in item.keywords]


class Copia:
    def __init__(self, command, windows, scratch):
        self.command = command
        self.windows = windows
        self.newline = "\r\n" if windows else "\n"
        self.scratch = scratch
        self.cleanups = []

    def run(self, cwd, args=(), stdout=subprocess.PIPE, user=None, preexec_fn=None, command=None):
        """Runs copia in cwd; as `user` (a uid) when given and the tests run as root."""
        drop = user is not None and os.geteuid() == 0
        return subprocess.run(
            (command or self.command) + list(args),
            cwd=cwd,
            stdin=subprocess.DEVNULL,
            stdout=stdout,
            stderr=subprocess.PIPE,
            user=user if drop else None,
            group=user if drop else None,
            extra_groups=[] if drop else None,
            env=self.unprivileged_wine_env() if drop and self.windows else None,
            preexec_fn=preexec_fn,
            timeout=120,
        )

    def line(self, which):
        return (MESSAGES[which] + self.newline).encode()

    def unprivileged_command(self):
        """A copy of the executable that an unprivileged user can run."""
        path = self.scratch / pathlib.Path(self.command[-1]).name
        if not path.exists():
            shutil.copy2(self.command[-1], path)
            path.chmod(0o755)
        return self.command[:-1] + [str(path)]

    def unprivileged_wine_env(self):
        """Wine as NOBODY: a prefix and a home of that user's own, and its own
        wineserver. Wine refuses a prefix its user does not own, and as root it
        would open every file whatever its permissions."""
        prefix = self.scratch / "wine-nobody"
        env = dict(os.environ, WINEPREFIX=str(prefix), HOME=str(self.scratch / "home-nobody"))
        if not prefix.exists():
            for directory in (prefix, pathlib.Path(env["HOME"])):
                directory.mkdir()
                os.chown(directory, NOBODY, NOBODY)
            as_nobody = dict(user=NOBODY, group=NOBODY, extra_groups=[], env=env)
            subprocess.run(["wineserver", "-p"], check=True, **as_nobody)
            subprocess.run(["wineboot", "-i"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, **as_nobody)
            self.cleanups.append(lambda: subprocess.run(["wineserver", "-k"], **as_nobody))
        return env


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
    command = shlex.split(pytestconfig.getoption("--copia"))
    command[-1] = str(pathlib.Path(command[-1]).resolve())
    windows = pytestconfig.getoption("--windows")
    if windows:
        # One wineserver for the whole run, instead of one started per call,
        # and Wine's own background processes started now, with nothing of
        # the tests' to inherit: they would hold a test's output pipe open.
        if "WINEPREFIX" in os.environ:
            pathlib.Path(os.environ["WINEPREFIX"]).mkdir(parents=True, exist_ok=True)
        subprocess.run(["wineserver", "-p"], check=True)
        subprocess.run(["wineboot", "-i"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    copia = Copia(command, windows, scratch)
    yield copia
    for cleanup in copia.cleanups:
        cleanup()
    if windows:
        subprocess.run(["wineserver", "-k"], check=False)


@pytest.fixture
def workdir(scratch, request):
    path = pathlib.Path(tempfile.mkdtemp(dir=scratch, prefix=request.node.name[:40] + "-"))
    path.chmod(0o755)
    return path


@pytest.fixture
def elsewhere(copia, scratch):
    """A directory away from workdir; for the Windows build it is on another
    drive (C:, the prefix's drive_c) than workdir (Z:)."""
    if copia.windows:
        base = pathlib.Path(os.environ.get("WINEPREFIX", pathlib.Path.home() / ".wine")) / "drive_c"
    else:
        base = scratch
    path = pathlib.Path(tempfile.mkdtemp(dir=base, prefix="elsewhere-"))
    path.chmod(0o755)
    yield path
    shutil.rmtree(path, ignore_errors=True)
