# shellcheck shell=bash
# What every script here shares; sourced, never run: moves to the repository
# root (sets $root), counts parallel jobs, installs missing Debian packages,
# times the phases of the long scripts and gives the bench scripts their
# timer, median, ratio and load. Trusts apt and dpkg of Debian 12,
# run as root or through sudo. Leaves the caller's shell options as they are.

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
# shellcheck disable=SC2034  # read by the scripts that source this file
root=$PWD

# job_count [DEFAULT]: QUARVEL_JOBS when set, else DEFAULT, else the online processors.
job_count() { echo "${QUARVEL_JOBS:-${1:-$(nproc)}}"; }

# as_root COMMAND...: runs it directly as root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get waits for another package manager's lock (an unattended upgrade, a
# second install) instead of failing at once.
apt_wait=(-o DPkg::Lock::Timeout=600)

# apt_update_once: refreshes the package lists at most once per script.
apt_updated=0
apt_update_once() {
  [ "$apt_updated" = 1 ] || as_root apt-get "${apt_wait[@]}" update -q
  apt_updated=1
}

# install_missing [--with-recommends] PACKAGE...: installs the packages that are
# not installed yet, without their recommended packages unless asked.
install_missing() {
  local recommends=(--no-install-recommends) missing=() p
  if [ "${1:-}" = --with-recommends ]; then
    recommends=()
    shift
  fi
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  apt_update_once
  DEBIAN_FRONTEND=noninteractive as_root apt-get "${apt_wait[@]}" install -y -q "${recommends[@]}" "${missing[@]}"
}

# phase_begin NAME / phase_end NAME: a heading, then the seconds the phase took.
phase_start=0
phase_begin() { phase_start=$(date +%s); echo "== $1"; }
phase_end() { echo "-- $1: $(( $(date +%s) - phase_start )) s"; }

# elapsed_ms COMMAND...: runs it, its output discarded; prints the milliseconds
# it took, or "failed".
elapsed_ms() {
  local start
  start=$(date +%s%N)
  if "$@" >/dev/null; then echo $(( ($(date +%s%N) - start) / 1000000 )); else echo failed; fi
}
# median N...: the middle number (of an even count, the mean of the two middle
# ones, rounded down).
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)) }'; }
# ratio A B: A / B to two decimals, or "-" when B is not above zero.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
# load_average: the system's load over the last 1, 5 and 15 minutes.
load_average() { cut -d' ' -f1-3 /proc/loadavg; }
