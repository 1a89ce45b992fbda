"""What cases need beyond the build under test, each declared once.

A case names what it needs with @pytest.mark.needs("strace", ...). Each
capability below says, for one run, why it is missing, or None. A missing
capability skips the cases that need it, with its reason. Under COPIA_CI=1
such a skip fails the case instead, unless the reason lies in the build
that the run was given: one under qemu-user (--emulated), one for another
architecture than this machine's, one with the sanitizers, or one linked
statically, which loads nothing that libfiu could preload. What the
host lacks (a tool, root, the right to mount, room on the disk, Wine) is for the set-up to
provide, and CI must run every case.
"""

import functools
import os
import pathlib
import shutil
import subprocess
import tempfile
from typing import Callable, NamedTuple

from support import HELPER_TIMEOUT, LARGE_SOURCE_SIZE, MIB


class Missing(NamedTuple):
    reason: str
    expected: bool  # the build under test rules it out, not the host


class Build(NamedTuple):
    """What the run was given: how copia is started and what it was built as."""
    windows: bool
    emulated: bool  # under qemu-user
    foreign: bool  # built for another architecture than this machine's
    sanitized: bool  # with AddressSanitizer
    static: bool  # linked statically: it loads no library at all


def _elf_identity(path):
    """The word size, byte order and machine of an ELF file, or None."""
    with open(path, "rb") as file:
        header = file.read(20)
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    order = "little" if header[5] == 1 else "big"
    return header[4], header[5], int.from_bytes(header[18:20], order)


PT_INTERP = 3


def _has_interpreter(path):
    """True when the ELF file names a dynamic loader, as every program that
    loads libraries does."""
    data = pathlib.Path(path).read_bytes()
    wide = data[4] == 2
    order = "little" if data[5] == 1 else "big"

    def number(offset, size):
        return int.from_bytes(data[offset:offset + size], order)

    table, entry_size, entries = ((number(32, 8), number(54, 2), number(56, 2)) if wide else
                                  (number(28, 4), number(42, 2), number(44, 2)))
    return any(number(table + index * entry_size, 4) == PT_INTERP for index in range(entries))


def build_of(command, windows, emulated):
    """The Build that `command`, the words that start copia, runs."""
    if windows:
        return Build(windows=True, emulated=False, foreign=False, sanitized=False, static=False)
    program = pathlib.Path(command[-1])
    return Build(
        windows=False,
        emulated=emulated,
        foreign=_elf_identity(program) != _elf_identity("/proc/self/exe"),
        sanitized=b"__asan_init" in program.read_bytes(),
        static=_elf_identity(program) is not None and not _has_interpreter(program),
    )


def _tool(name, package):
    if shutil.which(name) is None:
        return Missing(f"{name} is missing (Debian: {package})", expected=False)
    return None


def _ruled_out(build, reasons):
    """Missing for the first of `reasons`, (the Build's field, why), whose
    field is true of this build: the build rules the capability out. None
    when no field is."""
    for field, why in reasons:
        if getattr(build, field):
            return Missing(why, expected=True)
    return None


def _strace(build):
    return _ruled_out(build, [
        ("emulated", "under qemu-user strace would trace the emulator, not copia"),
        ("foreign", "copia is built for another architecture, whose system calls are not the ones"
                    " counted"),
        ("sanitized", "the sanitizers' build: LeakSanitizer cannot run under ptrace"),
    ]) or _tool("strace", "strace")


def _fiu_run(build):
    return _ruled_out(build, [
        ("emulated", "under qemu-user libfiu would be preloaded into the emulator, not copia"),
        ("foreign", "libfiu is built for this machine, copia for another architecture"),
        ("static", "copia is linked statically: it loads no library that libfiu could be"
                   " preloaded before"),
        ("sanitized", "the sanitizers' build: AddressSanitizer allows no library preloaded before"
                      " it"),
    ]) or _tool("fiu-run", "fiu-utils")


def _no_emulator(build):
    return _ruled_out(build, [
        ("emulated", "an emulator cannot pass on a program started with no arguments at all"),
    ])


def _run(command):
    """Runs the command: what it printed, and why it failed in its own line
    (under fakeroot the loader speaks first), or None when it succeeded."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=HELPER_TIMEOUT)
    except OSError as error:
        return "", str(error)
    if done.returncode == 0:
        return done.stdout.strip(), None
    said = done.stderr.strip().splitlines()
    own = [line for line in said if line.startswith(f"{command[0]}:")]
    return "", (own or said or [f"{command[0]}: exit status {done.returncode}"])[0]


@functools.cache
def _mount(build):
    # Tried for what it is, once, where the cases mount: being root is not
    # enough in a container without CAP_SYS_ADMIN, under fakeroot, or as
    # root of a user namespace, which cannot mount in the namespace it came
    # from. The tmpfs is unmounted at once.
    if os.geteuid() != 0:
        return Missing("needs root, to mount file systems", expected=False)
    with tempfile.TemporaryDirectory() as directory:
        _, why = _run(["mount", "-t", "tmpfs", "tmpfs", directory])
        if why is None:
            _, why = _run(["umount", directory])
    if why is not None:
        return Missing(f"cannot mount a file system here: {why}", expected=False)
    return None


@functools.cache
def _loop_device(build):
    # Tried for what it is, once: a chroot with a minimal /dev has no loop
    # devices to attach. The device is detached at once.
    if os.geteuid() != 0:
        return Missing("needs root, to attach a loop device", expected=False)
    with tempfile.NamedTemporaryFile() as backing:
        backing.write(bytes(MIB))
        backing.flush()
        device, why = _run(["losetup", "--find", "--show", "--read-only", backing.name])
        if why is None:
            _, why = _run(["losetup", "--detach", device])
    if why is not None:
        return Missing(f"cannot attach a loop device here: {why}", expected=False)
    return None


# The copy of the large source is as large as the source, and not sparse.
ROOM_PAST_4_GIB = LARGE_SOURCE_SIZE + 64 * MIB


def _room_past_4_gib(build):
    scratch = tempfile.gettempdir()
    free = shutil.disk_usage(scratch).free
    if free < ROOM_PAST_4_GIB:
        return Missing(f"{scratch} has {free // MIB} MiB free, the copy past 4 GiB needs"
                       f" {ROOM_PAST_4_GIB // MIB} MiB", expected=False)
    return None


def _wine(build):
    return _tool("wine", "wine") if build.windows else None


CAPABILITIES: dict[str, Callable[[Build], Missing | None]] = {
    "strace": _strace,
    "fiu-run": _fiu_run,
    "no-emulator": _no_emulator,
    "mount": _mount,
    "loop-device": _loop_device,
    "room-past-4-gib": _room_past_4_gib,
    "wine": _wine,
}
