#!/bin/sh
# Installs the Debian packages a make target needs and this machine lacks,
# from the list packages.txt beside this script.
#
#   tools/install-packages.sh PURPOSE GROUP...
#
# PURPOSE says in the messages what needs the packages ("make run"); each
# GROUP is a group of the list, and a package named by several is taken
# once.  Nothing is printed when every package is installed.  Otherwise the
# missing ones are named, each with the reason it is needed, and apt-get
# installs them: directly as root, else through sudo (which asks for the
# password).  With INSTALL=no in the environment they are named and nothing
# is installed.  Without dpkg-query or apt-get (not a Debian system) it says
# what is needed and leaves the rest to the build.
#
# Exit status: 0 every package is installed, or nothing could be checked, or
# INSTALL=no; 1 a package is still missing after apt-get, cannot be
# installed (not root and no sudo), or the list or the arguments are bad.
set -u

me=install-packages.sh
here=${0%/*}
[ "$here" = "$0" ] && here=.
list=$here/packages.txt

if [ $# -lt 2 ]; then
  echo "usage: $me PURPOSE GROUP..." >&2
  exit 1
fi
purpose=$1
shift
if [ ! -r "$list" ]; then
  echo "$me: cannot read $list" >&2
  exit 1
fi

# Whether the package is installed (dpkg's status "installed", not merely
# known or left with its configuration files).
installed() {
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) || return 1
  case $status in
    ?i*) return 0 ;;
  esac
  return 1
}

have_dpkg=yes
command -v dpkg-query >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 || have_dpkg=no

# Reads the list: every package of the groups asked for, each once, and
# those of them not installed with their reasons.
wanted=""
missing=""
missing_lines=""
lineno=0
while IFS=' 	' read -r group pkg why || [ -n "${group:-}" ]; do
  lineno=$((lineno + 1))
  case ${group:-} in
    '' | '#'*) continue ;;
  esac
  case ${pkg:-} in
    '' | *[!a-z0-9+.-]*)
      echo "$me: $list line $lineno: not \"group package reason\"" >&2
      exit 1
      ;;
  esac
  asked=no
  for g in "$@"; do
    [ "$g" = "$group" ] && asked=yes
  done
  [ $asked = yes ] || continue
  case " $wanted " in
    *" $pkg "*) continue ;;
  esac
  wanted="$wanted $pkg"
  if [ $have_dpkg = yes ] && ! installed "$pkg"; then
    missing="$missing $pkg"
    missing_lines="$missing_lines$(printf '  %-19s %s' "$pkg" "$why")
"
  fi
done <"$list"

if [ -z "$wanted" ]; then
  echo "$me: no package of group $* in $list" >&2
  exit 1
fi
if [ $have_dpkg = no ]; then
  echo "$me: no dpkg-query or apt-get here, so nothing is checked;" \
    "$purpose needs (as Debian names them):$wanted" >&2
  exit 0
fi
[ -z "$missing" ] && exit 0

echo "$purpose needs these Debian packages, which are not installed:"
printf '%s' "$missing_lines"

if [ "${INSTALL:-yes}" = no ]; then
  echo "INSTALL=no: not installing them."
  exit 0
fi

if [ "$(id -u)" = 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1; then
  sudo=sudo
else
  echo "$me: not root and no sudo: install them as root with" \
    "apt-get install$missing" >&2
  exit 1
fi

# apt-get without questions (the list above is what it is asked for), as
# root or through sudo.
apt() {
  if [ -n "$sudo" ]; then
    sudo DEBIAN_FRONTEND=noninteractive apt-get "$@"
  else
    DEBIAN_FRONTEND=noninteractive apt-get "$@"
  fi
}

echo "Installing them: ${sudo:+sudo }apt-get update," \
  "then ${sudo:+sudo }apt-get install -y --no-install-recommends$missing"
# A failed update (one unreachable source) need not stop the install: the
# check afterwards tells whether the packages arrived.
apt update || echo "$me: apt-get update failed; trying the install anyway" >&2
# Word splitting of $missing is wanted: one argument per package name.
# shellcheck disable=SC2086
if ! apt install -y --no-install-recommends $missing; then
  echo "$me: apt-get install failed:$missing" >&2
  exit 1
fi

still=""
for pkg in $missing; do
  installed "$pkg" || still="$still $pkg"
done
if [ -n "$still" ]; then
  echo "$me: still not installed after apt-get:$still" >&2
  exit 1
fi
exit 0
