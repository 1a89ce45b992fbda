#!/usr/bin/python3
"""Wine as the tests, the release check and the benchmark use it.

Everything Wine keeps lives under one directory (build/wine unless told
otherwise): the prefix, and a home and XDG directories of its own, so that a
run leaves nothing in the user's home; winemenubuilder, which would write
menu and desktop entries there, is switched off. One wineserver serves a
whole session and is stopped at its end, also after a failure, and the
directory it kept its socket in is removed then: /run/user/UID/wine/
server-DEV-INODE (of the prefix) where /run/user/UID exists, else a
wine-XXXXXX under /tmp that the prefix names; the next server of the prefix
makes it again. Wine runs without TMPDIR: Debian 13's Wine 10 aborts
("free(): invalid pointer") when TMPDIR is set and there is no
/run/user/UID, as in a container or a fresh root, and /tmp serves any user,
where the caller's TMPDIR may be writable by its owner alone. A session is
started with a linger of SERVER_LINGER seconds, so that when the run is
killed outright the server still goes away by itself; a session that finds
one left behind stops it first. Every wait on Wine is bounded by TIMEOUT. A
session that cannot start raises CannotStart, which says why in one line.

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


class CannotStart(Exception):
    """Wine could not start a session: the command and what it said last."""


def environment(root):
    """The environment in which Wine keeps everything under root."""
    home = root / "home"
    inherited = {name: value for name, value in os.environ.items() if name != "TMPDIR"}
    return dict(
        inherited,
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

    @property
    def prefix(self):
        return pathlib.Path(self.env["WINEPREFIX"])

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
        for directory in (self.root, self.prefix, pathlib.Path(self.env["HOME"])):
            directory.mkdir(parents=True, exist_ok=True)
            if self.user is not None:
                os.chown(directory, self.user, self.user)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.run(["wineserver", "-k"], **quiet)  # one that a killed run left
        self.run(["wineserver", "-w"], **quiet)
        try:
            # Wine's own background processes start now, with none of a
            # caller's pipes to inherit and hold open.
            # What they say goes to a file: a pipe would be held open by
            # the processes they leave running.
            for command in (["wineserver", f"-p{SERVER_LINGER}"], ["wineboot", "-i"]):
                with tempfile.TemporaryFile() as said:
                    done = self.run(command, stdout=subprocess.DEVNULL, stderr=said)
                    said.seek(0)
                    last = said.read().decode(errors="replace").strip().splitlines()[-1:]
                if done.returncode != 0:
                    raise CannotStart(f"`{' '.join(command)}` exited {done.returncode}"
                                      + "".join(f": {line}" for line in last))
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
        """Removes the directory the server kept its socket in."""
        try:
            prefix = self.prefix.stat()
        except FileNotFoundError:
            return
        uid = os.geteuid() if self.user is None else self.user
        shutil.rmtree(f"/run/user/{uid}/wine/server-{prefix.st_dev:x}-{prefix.st_ino:x}",
                      ignore_errors=True)
        try:
            name = (self.prefix / "wineserver").read_text().strip()
        except FileNotFoundError:
            return
        if re.fullmatch(r"wine-\w+", name):
            shutil.rmtree(pathlib.Path("/tmp") / name, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="Runs a command in a Wine session.")
    parser.add_argument("--root", type=pathlib.Path, default=DEFAULT_ROOT)
    parser.add_argument("command", nargs="+")
    arguments = parser.parse_args()
    with Session(arguments.root.resolve()) as session:
        return session.run(arguments.command).returncode


if __name__ == "__main__":
    sys.exit(main())
