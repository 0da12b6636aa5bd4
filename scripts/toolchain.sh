# The compiler of every build of the project, for the scripts that configure
# one (sourced: `source scripts/toolchain.sh`, then `configure FOLDER ARGS...`).
#
# Clang 16 (Debian's clang-16; lld links where installed, see CMakeLists.txt).
# GCC 12, Debian 12's g++, destroys an aggregate temporary of a co_await
# expression twice, and CMakeLists.txt refuses such a compiler.
export CC=clang-16 CXX=clang++-16

# configure FOLDER [CMAKE-ARGUMENT...]: `cmake -S . -B FOLDER ...`. A folder
# configured before with another compiler keeps that compiler in its cache,
# so it is configured afresh.
configure() {
  local folder=$1
  shift
  local fresh=()
  if [[ -f $folder/CMakeCache.txt ]] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/$CXX\$" "$folder/CMakeCache.txt"; then
    fresh=(--fresh)
  fi
  cmake "${fresh[@]}" -S . -B "$folder" "$@"
}
