#!/usr/bin/env bash
# tools/lib.sh: what the scripts of tests/, tools/ and .ci/ share, sourced
# once they are at the checkout's top, with $me set to the name that begins
# their lines (release-rules, tools/release). It runs nothing: it defines
# the usage check, fail and cannot_compare, the scratch directories, the
# stop of a process group, the root-owner guard, git as no one has set it
# up, the fixtures that several checks use and the release's architectures.
# tools/release sources it too, so the source archive holds it. Sourced,
# never run: the first line names its shell for shellcheck (and tests/lint,
# which picks the scripts by it).

# say TEXT: one of the script's own lines; one that cannot be written (a
# terminal gone) stops nothing, so that the exit status stays the script's.
say() {
  # shellcheck disable=SC2154 # set by the script that sources this
  echo "$me: $*" >&2 || true
}

fail() {
  say "$*"
  exit 1
}

# usage_unless USAGE COMMAND...: unless COMMAND, a test of the arguments,
# holds, usage_error USAGE.
usage_unless() {
  local usage=$1
  shift
  "$@" || usage_error "$usage"
}

# usage_error USAGE [LINE...]: the LINEs, then the usage line; exit 64.
usage_error() {
  local usage=$1
  shift
  [ $# -eq 0 ] || printf '%s\n' "$@" >&2
  echo "$usage" >&2
  exit 64
}

# cannot_compare WHAT WHY: a check that cannot run here, skipped with a
# line that says so; in CI (COPIA_CI=1), where every check must run, a
# failure.
cannot_compare() {
  [ "${COPIA_CI:-}" != 1 ] || fail "cannot compare $1: $2"
  say "not comparing $1: $2"
}

# make_scratch [runnable [NAME]]: $scratch, a directory in TMPDIR, and with
# "runnable" $runnable too, in the checkout's build/, for the clones and
# programs that run (TMPDIR may be mounted noexec), named NAME.XXXXXX (by
# default $me's last word), so that a search can know it by its name. Both
# are removed however the script ends: an exit, a failure, or SIGINT,
# SIGTERM, SIGHUP, which bash ends on with the exit trap; first, the
# commands given to at_exit.
at_exit_commands=()
make_scratch() {
  scratch=$(mktemp -d)
  runnable=
  if [ "${1:-}" = runnable ]; then
    mkdir -p build
    runnable=$(mktemp -d "$PWD/build/${2:-${me##*/}}.XXXXXX")
  fi
  trap scratch_cleanup EXIT
}
# at_exit COMMAND: eval'd at the exit, before the scratch goes, newest first.
at_exit() {
  at_exit_commands=("$1" "${at_exit_commands[@]}")
}
scratch_cleanup() {
  local command
  for command in "${at_exit_commands[@]}"; do eval "$command" || true; done
  rm -rf "$scratch" ${runnable:+"$runnable"}
}

# on_stop HANDLER: SIGINT, SIGTERM and SIGHUP call HANDLER STATUS WHY, with
# the status they exit with (130, 143, 129) and what happened.
on_stop() {
  # shellcheck disable=SC2064 # the handler's name, now
  trap "$1 130 interrupted" INT
  # shellcheck disable=SC2064
  trap "$1 143 terminated" TERM
  # shellcheck disable=SC2064
  trap "$1 129 'hung up'" HUP
}

# lives PID: the process is there and no zombie. A zombie has ended, though
# kill -0 finds it: a container's first process may never reap orphans.
# Read from /proc, as the tests need no procps.
lives() {
  local fields
  { read -r fields <"/proc/$1/stat"; } 2>/dev/null || return 1
  # After the command's name: the state.
  fields=${fields##*) }
  [ "${fields%% *}" != Z ]
}

# group_lives GROUP: a process of the group, or GROUP itself before it has
# made its group, is there and no zombie.
group_lives() {
  local stat fields
  lives "$1" && return 0
  for stat in /proc/[0-9]*/stat; do
    { read -r fields <"$stat"; } 2>/dev/null || continue
    # After the command's name: the state, the parent, the group.
    read -r -a fields <<<"${fields##*) }"
    [ "${fields[0]}" != Z ] && [ "${fields[2]}" = "$1" ] && return 0
  done
  return 1
}

# stop_group GROUP: the process group GROUP, a background job of this
# shell, gets SIGTERM (and its first process too, should it not have made
# its group yet) and is waited for, a minute at most, while it cleans up;
# then what is left gets SIGKILL, and is waited for until none of it lives.
stop_group() {
  local waited=0
  kill -TERM -- "-$1" "$1" 2>/dev/null || true
  while group_lives "$1" && [ $waited -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL -- "-$1" "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  while group_lives "$1"; do sleep 0.1; done
}

# root_guard TREE ADVICE: root stops here when any file of the checkout (a
# TREE: checkout, clone) is not root's, naming it and its owner, with
# "run $me as OWNER" and ADVICE after it: root's files in a user's
# checkout would lock that user out of it, and git rightly refuses a
# repository that another user owns. Git's objects are left out: a local
# clone shares them, as hard links, with the repository it was cloned from,
# whoever owns that, and root only reads them. tests/release's scratch
# directories are left out too: it removes those that a killed run left,
# mounts and all, and a FUSE mount whose daemon was killed cannot be read.
# find's owner is the one it found: a file that cannot be read at all stops
# root by find's own message.
root_guard() {
  local foreign owner name where
  [ "$(id -u)" -eq 0 ] || return 0
  foreign=$(find . \( -path ./.git/objects -o -path './build/release-check.*' \) -prune -o ! -uid 0 -printf '%U %p\n' -quit) ||
    fail "find could not read every file of this $1 (above), so root stops here"
  [ -n "$foreign" ] || return 0
  owner=${foreign%% *}
  foreign=${foreign#* }
  name=$(id -nu "$owner" 2>/dev/null || echo "uid $owner")
  where=${foreign#./}
  [ "$foreign" != . ] || where="this $1"
  fail "$where belongs to $name, so root stops here: run $me as $name$2"
}

# git_query [-1] ARGUMENT...: git as no one has set it up: no system or
# global settings (HOME is $git_home, an empty directory), no attributes of
# the caller's, no replacement objects; with $repository set, in that
# repository. Exit status 0, or 1 with -1 (git's "no" of diff-tree --quiet,
# merge-base --is-ancestor, config), is an answer; any other fails, naming
# the command.
repository=
git_query() {
  local no=0 status=0 where=()
  if [ "$1" = -1 ]; then
    no=1
    shift
  fi
  [ -z "$repository" ] || where=(GIT_DIR="$repository")
  # shellcheck disable=SC2154 # set by the script, in its scratch
  env -i PATH="$PATH" HOME="$git_home" TZ=UTC LC_ALL=C.UTF-8 GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null \
    GIT_ATTR_NOSYSTEM=1 GIT_NO_REPLACE_OBJECTS=1 "${where[@]}" \
    git -c core.attributesFile=/dev/null -c core.autocrlf=false -c core.eol=lf "$@" || status=$?
  if [ "$status" -ne 0 ] && { [ "$no" -eq 0 ] || [ "$status" -ne 1 ]; }; then
    fail "git $* failed with exit status $status (above)"
  fi
  return "$status"
}

# copies_a_real_file DIRECTORY WHAT COMMAND...: in DIRECTORY (made here),
# COMMAND, named WHAT in the failures, copies a real file, 100,000 random
# bytes, from esempio.exe to nuovo.exe, exactly.
copies_a_real_file() {
  local directory=$1 what=$2
  shift 2
  mkdir -p "$directory"
  head -c 100000 /dev/urandom >"$directory/esempio.exe"
  (cd "$directory" && "$@") || fail "$what exited with $?"
  cmp -s "$directory/esempio.exe" "$directory/nuovo.exe" || fail "$what made no true copy"
}

# plain_gzip FILE WHAT: FILE's gzip header is as the release's archives'
# are: deflate, no flags (so no file name), no time; WHAT names it.
plain_gzip() {
  [ "$(od -An -tx1 -N8 "$1" | tr -d ' ')" = 1f8b080000000000 ] ||
    fail "$2's gzip header holds a file name or a time: $(od -An -tx1 -N10 "$1")"
}

# same_as_tested TESTED PROGRAM [BINUTILS]: PROGRAM is the program TESTED,
# stripped as dh_strip strips it, with the binutils of prefix BINUTILS; only
# their build ids and debug links may differ, which hash the debugging
# information and with it the build directory. cmp says where they differ.
same_as_tested() {
  local binutils=${3:-} file
  "${binutils}strip" --strip-all --remove-section=.comment --remove-section=.note \
    -o "$scratch/tested" "$1"
  cp "$2" "$scratch/program"
  for file in "$scratch/tested" "$scratch/program"; do
    "${binutils}objcopy" --remove-section=.note.gnu.build-id --remove-section=.gnu_debuglink "$file"
  done
  cmp "$scratch/tested" "$scratch/program" && rm "$scratch/tested" "$scratch/program"
}

# The architectures of the release's programs, named once: the static
# programs' (each a static-ARCH preset of CMakePresets.json) and the Debian
# packages' (amd64, the release's host, then the cross-built).
# shellcheck disable=SC2034 # read by the scripts that source this
static_architectures=(amd64 i386 arm64 armhf)
# shellcheck disable=SC2034
package_architectures=(amd64 arm64 armhf)
