# Sourced by scripts/test.sh: who runs the tests. Run as root, they run as the unprivileged user
# talvonix-tester, so that the cases about files that may not be read or written run instead of
# skipping. That user must be able to read the checkout, every folder above it included, and a
# root user's own home, where a person may well clone, is 0700 on Debian: there the tests run as
# the invoking user, and one line says why.
TESTER=talvonix-tester

# Prints the user to hand the tests of the checkout "$1" to: $TESTER, made when missing, or
# nothing for the invoking user (always so when that is not root).
test_user() {
  [ "$(id -u)" -eq 0 ] || return 0
  id -u "$TESTER" >/dev/null 2>&1 || useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$TESTER"
  if runuser -u "$TESTER" -- test -r "$1/CMakeLists.txt"; then
    echo "$TESTER"
  else
    echo "$TESTER cannot read $1: the tests run as $(id -un), and the cases about files that may not be read or written skip" >&2
  fi
}
