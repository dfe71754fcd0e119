# Shared helpers for the project's scripts. Source it; it changes nothing by itself.

# Prints a TCP port on 127.0.0.1 that nothing listens on, starting near $1.
free_port() {
  local port=${1:-33100}
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((port + 1))
  done
  echo "$port"
}

# Configures and builds the tree in $1 with build type $2 (extra CMake arguments follow).
build_tree() {
  local dir=$1 type=$2
  shift 2
  local gen=()
  command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  fi
  cmake --build "$dir" -j"$(nproc)"
}
