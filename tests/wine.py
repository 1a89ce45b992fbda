#!/usr/bin/python3
"""Wine as the tests, the release check and the benchmark use it.

Everything Wine keeps lives under one directory (build/wine unless told
otherwise): the prefix, and a home and XDG directories of its own, so that a
run leaves nothing in the user's home; winemenubuilder, which would write
menu and desktop entries there, is switched off. One wineserver serves a
whole session and is stopped at its end, also after a failure, and the
directory it kept its socket in under TMPDIR is removed then: the prefix
names it, and the next server of the prefix makes it again. A session of
another user has a TMPDIR of its own under root, which that user owns: the
caller's may be writable by its owner alone. It is started
with a linger of SERVER_LINGER seconds, so that when the run is killed
outright the server still goes away by itself; a session that finds one left
behind stops it first. Every wait on Wine is bounded by TIMEOUT.

As a program it runs one command in such a session:

  tests/wine.py [--root DIR] -- wine copia.exe
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_ROOT = ROOT / "build/wine"
TIMEOUT = 300
SERVER_LINGER = 60


def environment(root):
    """The environment in which Wine keeps everything under root."""
    home = root / "home"
    return dict(
        os.environ,
        WINEPREFIX=str(root / "prefix"),
        HOME=str(home),
        XDG_CONFIG_HOME=str(home / ".config"),
        XDG_DATA_HOME=str(home / ".local/share"),
        XDG_CACHE_HOME=str(home / ".cache"),
        WINEDLLOVERRIDES="winemenubuilder.exe=d",
        WINEDEBUG="-all",
    )


class Session:
    """A wineserver and a booted prefix under root, for `with`; as `user` (a
    uid, which also names its group) when given."""

    def __init__(self, root=DEFAULT_ROOT, user=None):
        self.root = pathlib.Path(root)
        self.user = user
        self.env = environment(self.root)
        if user is not None:
            self.env["TMPDIR"] = str(self.root / "tmp")

    @property
    def prefix(self):
        return pathlib.Path(self.env["WINEPREFIX"])

    @property
    def tmpdir(self):
        """Where the server keeps its socket's directory."""
        return pathlib.Path(self.env.get("TMPDIR") or tempfile.gettempdir())

    def as_user(self):
        """subprocess options that run a command as the session's user."""
        if self.user is None:
            return {}
        return dict(user=self.user, group=self.user, extra_groups=[])

    def run(self, command, **options):
        """Runs a command in the session, within TIMEOUT unless told otherwise."""
        options.setdefault("timeout", TIMEOUT)
        return subprocess.run(command, env=self.env, **self.as_user(), **options)

    def __enter__(self):
        for directory in (self.root, self.prefix, pathlib.Path(self.env["HOME"]), self.tmpdir):
            directory.mkdir(parents=True, exist_ok=True)
            if self.user is not None:
                os.chown(directory, self.user, self.user)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run(["wineserver", "-k"], **quiet)  # one that a killed run left
        self.run(["wineserver", "-w"], **quiet)
        try:
            # Wine's own background processes start now, with none of a
            # caller's pipes to inherit and hold open.
            self.run(["wineserver", f"-p{SERVER_LINGER}"], check=True)
            self.run(["wineboot", "-i"], check=True, **quiet)
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run(["wineserver", "-w"])
        self.remove_server_directory()

    def remove_server_directory(self):
        """Removes the server's directory, wine-XXXXXX under TMPDIR, whose
        name the prefix keeps in its file "wineserver"."""
        try:
            name = (self.prefix / "wineserver").read_text().strip()
        except FileNotFoundError:
            return
        if re.fullmatch(r"wine-\w+", name):
            shutil.rmtree(self.tmpdir / name, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="Runs a command in a Wine session.")
    parser.add_argument("--root", type=pathlib.Path, default=DEFAULT_ROOT)
    parser.add_argument("command", nargs="+")
    arguments = parser.parse_args()
    with Session(arguments.root.resolve()) as session:
        return session.run(arguments.command).returncode


if __name__ == "__main__":
    sys.exit(main())
