# Sourced by the test scripts that run a package of the npm registry with node (the
# reference GraphQL implementation): node must be on PATH, and the folder's package.json
# dependencies are installed on first use (the registry must be reachable then; afterwards
# everything runs offline; npm is needed only for that install). A missing tool ends the
# script with status 1, naming the tool.
#
#   . "$here/../support/node_packages.sh"
#   need_node_packages graphql_differential "$here" graphql

# need_tool WHO TOOL: exits naming TOOL (on behalf of WHO) when it is not on PATH.
need_tool() {
  command -v "$2" >/dev/null 2>&1 ||
    { echo "$1: $2 not found on PATH: run scripts/install-deps" >&2; exit 1; }
}

# need_node_packages WHO DIR PACKAGE...: node on PATH, and DIR's dependencies installed
# unless every PACKAGE already is.
need_node_packages() {
  _who=$1
  _dir=$2
  shift 2
  need_tool "$_who" node
  for _package in "$@"; do
    if [ ! -f "$_dir/node_modules/$_package/package.json" ]; then
      need_tool "$_who" npm
      (cd "$_dir" && npm install --no-audit --no-fund --no-package-lock --loglevel=error)
      return
    fi
  done
}
