# shellcheck shell=bash
# What every script here shares; sourced, never run: moves to the repository
# root (sets $root), counts parallel jobs, installs missing Debian packages
# and times the phases of the long scripts. Trusts apt and dpkg of Debian 12,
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
