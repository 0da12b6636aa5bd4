# Shared build helpers. Every subsystem folder is one static library whose
# sources are gathered by glob, so adding a file never means editing a list.

set(ORVELLO_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

macro(orvello_dependencies)
  set(Boost_NO_WARN_NEW_VERSIONS ON)
  find_package(Boost 1.81 EXACT REQUIRED COMPONENTS url)
  find_package(OpenSSL 3 REQUIRED)
  find_package(SQLite3 REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(Threads REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
  pkg_check_modules(AVAHI IMPORTED_TARGET avahi-client)
endmacro()

# orvello_library(<target> DIR <folder> [DEPS <targets...>])
# A static library of every .cpp below <folder>; headers are included as
# "<top-level folder>/<path>", e.g. #include "core/runtime/json.h".
function(orvello_library target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(sources)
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
# One GoogleTest executable of every .cpp below <folder>, registered with CTest.
# LAUNCHER runs every test process through a command, e.g.
# ${ORVELLO_WITH_KEYRING} (a private D-Bus session with its own keyring).
function(orvello_tests target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;LAUNCHER" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${ORVELLO_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} orvello_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    ORVELLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ORVELLO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_LAUNCHER)
    # gtest_discover_tests runs the listing and every test through it.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_LAUNCHER}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
