# Shared build helpers. Every subsystem folder is one static library whose
# sources are gathered by glob, so adding a file never means editing a list.

# Warnings stop the build of the tests (the test command's build). The run
# command's optimised build (scripts/run.sh) turns that off: a user's build
# should not stop on a warning another compiler version or optimisation level
# brings up; the test build sees the tree's warnings first.
option(ORVELLO_WERROR "Treat compiler warnings as errors" ON)
set(ORVELLO_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(ORVELLO_WERROR)
  list(APPEND ORVELLO_WARNINGS -Werror)
endif()
# For a GCC build (CMakeLists.txt refuses GCC 12): GCC at -O2 takes Asio's
# coroutine frames for a mismatched new/delete pair. It is a false positive:
# Asio gives the frames a class operator new and a matching operator delete
# over aligned_alloc/free (its frame recycling); once inlined, the compiler
# pairs the class operator delete with aligned_alloc (GCC bug 109224). Every
# coroutine file meets it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORVELLO_WARNINGS -Wno-mismatched-new-delete)
endif()

# Unity build: each target compiles its sources in batches, so the heavy
# headers (Asio, Beast, nlohmann-json, GoogleTest) are read, and their
# templates instantiated, once a batch rather than once a file. File-local
# names (anonymous namespaces, static functions) must therefore be unique
# within a target. Off, every file compiles alone, as an editor sees it.
option(ORVELLO_UNITY "Compile each target's sources in batches (unity build)" ON)
set(ORVELLO_UNITY_BATCH 8 CACHE STRING "Source files in one unity batch")
if(ORVELLO_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ORVELLO_UNITY_BATCH})
  # In a batch, a source file is an included file to GCC, so a type that
  # holds a file-local type (a coroutine frame, a lambda's closure) draws the
  # warning meant for headers that use an anonymous namespace. The batch is
  # one translation unit, so the warning does not apply.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ORVELLO_WARNINGS -Wno-subobject-linkage)
  endif()
endif()

macro(orvello_dependencies)
  set(Boost_NO_WARN_NEW_VERSIONS ON)
  find_package(Boost 1.81 EXACT REQUIRED COMPONENTS url)
  find_package(OpenSSL 3 REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(Threads REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
  pkg_check_modules(AVAHI IMPORTED_TARGET avahi-client)
endmacro()

# Xlib defines macros with common names (Status, Bool, None, Success), which
# would leak into the files after it in a unity batch: a file that includes
# an X11 header compiles alone.
function(orvello_compile_x11_files_alone)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} x11_includes REGEX "^#include <X11/")
    if(x11_includes)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# orvello_library(<target> DIR <folder> [DEPS <targets...>])
# A static library of every .cpp below <folder>; headers are included as
# "<top-level folder>/<path>", e.g. #include "core/runtime/json.h".
function(orvello_library target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(sources)
    orvello_compile_x11_files_alone(${sources})
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${ORVELLO_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# orvello_tests(<target> DIR <folder> [DEPS <targets...>] [LAUNCHER <command...>])
# One GoogleTest executable of the .cpp files in <folder>, registered with
# CTest. Tests that start daemons, namespaces or other processes live in
# <folder>/end_to_end/: they become <target>_e2e, labelled "e2e", so
# `ctest -LE e2e` runs the unit tests alone. LAUNCHER runs every process of
# the end-to-end executable through a command, e.g. ${ORVELLO_WITH_KEYRING}
# (a private D-Bus session with its own keyring).
function(orvello_tests target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;LAUNCHER" ${ARGN})
  file(GLOB unit_sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  file(GLOB e2e_sources CONFIGURE_DEPENDS ${ARG_DIR}/end_to_end/*.cpp)
  if(unit_sources)
    orvello_test_executable(${target} "${unit_sources}" "${ARG_DEPS}" "" "")
  endif()
  if(e2e_sources)
    orvello_test_executable(${target}_e2e "${e2e_sources}" "${ARG_DEPS}" "${ARG_LAUNCHER}" e2e)
  endif()
endfunction()

function(orvello_test_executable target sources deps launcher label)
  orvello_compile_x11_files_alone(${sources})
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${ORVELLO_WARNINGS})
  target_link_libraries(${target} PRIVATE ${deps} orvello_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    ORVELLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORVELLO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(launcher)
    # gtest_discover_tests runs the listing and every test through it.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  endif()
  set(properties TIMEOUT 300)
  if(label)
    list(APPEND properties LABELS ${label})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
