# Makes sure the build tools and libraries are there; sourced by the other scripts.
# Installs the missing Debian packages when it can (as root, or with sudo), otherwise
# says exactly what to install.
MVDH_PACKAGES="cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev libedit-dev pybind11-dev python3-dev"
# The tests' own needs beyond the build: tmux runs mvcli monitor and shell in a real
# terminal, python3-jsonschema checks the JSON records against their schema, pytest runs
# the Python module's tests, man (man-db) checks the manual pages, dpkg-shlibdeps
# (dpkg-dev) finds the Debian package's dependencies.
MVDH_TEST_PACKAGES="tmux python3-jsonschema python3-pytest man-db dpkg-dev"

mvdh_missing_packages() {
  local missing="" pkg
  for pkg in $MVDH_PACKAGES "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $pkg"
  done
  echo "$missing"
}

mvdh_ensure_packages() {
  local missing
  missing=$(mvdh_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "Please install:$missing (Debian package names)" >&2
    return 1
  fi
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo="sudo"
    else
      echo "Please install the missing packages first:" >&2
      echo "  sudo apt-get install -y$missing" >&2
      return 1
    fi
  fi
  echo "Installing:$missing" >&2
  $sudo apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null ||
    { echo "apt-get could not install:$missing" >&2; return 1; }
}

# Build jobs: MVDH_JOBS, or one per core.
mvdh_jobs() { echo "${MVDH_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }
