# Sourced by the set-up scripts: installs the Debian packages a step needs when they are missing.
# As root it calls apt-get directly, otherwise through sudo when that is available.

ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# What building the command-line program needs.
BUILD_PACKAGES=(cmake ninja-build g++ zlib1g-dev libbz2-dev liblzma-dev libzstd-dev pkg-config
  libisal-dev libdeflate-dev libssl-dev libuchardet-dev)
