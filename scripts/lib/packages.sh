# Sourced by scripts/setup and scripts/build-windows: installs from Debian's archive what is not
# installed yet, quietly when everything is there.
#
# install_packages <caller> <package>...: <caller> names the script in its messages. Without
# root, the missing packages are named and it fails.
install_packages() {
  local caller=$1
  shift
  local missing=() package status
  for package in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0

  if [[ $(id -u) -ne 0 ]]; then
    echo "$caller: missing packages (${missing[*]}); run as root or install them." >&2
    return 1
  fi
  echo "$caller: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null
}
