# Warnings and sanitizer flags shared by every target of the project.
add_library(quorvane_options INTERFACE)
target_compile_options(quorvane_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(QUORVANE_SANITIZER STREQUAL "address")
  # g++ leaves float-cast-overflow out of "undefined"; a double too large for its integer
  # type is undefined behaviour all the same.
  set(_sanitize -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                -fno-sanitize-recover=undefined,float-cast-overflow)
elseif(QUORVANE_SANITIZER STREQUAL "thread")
  set(_sanitize -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QUORVANE_SANITIZER STREQUAL "")
  message(FATAL_ERROR "QUORVANE_SANITIZER must be empty, address or thread")
endif()
if(_sanitize)
  target_compile_options(quorvane_options INTERFACE ${_sanitize})
  target_link_options(quorvane_options INTERFACE ${_sanitize})
endif()

# mold links the test programs, with their debug information, several times faster than ld.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=mold QUORVANE_HAVE_MOLD)
if(QUORVANE_HAVE_MOLD)
  target_link_options(quorvane_options INTERFACE -fuse-ld=mold)
endif()

# quorvane_library(<target> SOURCES ... [DEPENDS ...])
# One library per folder; headers sit beside the sources and are included as
# "<layer>/<folder>/<Header>.h" from the repository root.
function(quorvane_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC quorvane_options ${ARG_DEPENDS})
endfunction()

# quorvane_test(<target> LABEL <label> SOURCES ... [DEPENDS ...] [EXTRA_LABELS ...] [MAIN <lib>])
# One test executable per folder, every case discovered and labelled by folder. MAIN names
# the library with main(), quorvane_test_main unless said. Its sources are compiled together
# (QUORVANE_UNITY_BUILD): names in their anonymous namespaces must differ between the files of
# one executable, and a helper two files share belongs in a header of the folder.
function(quorvane_test target)
  cmake_parse_arguments(ARG "" "LABEL;MAIN" "SOURCES;DEPENDS;EXTRA_LABELS" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN quorvane_test_main)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_MAIN} ${ARG_DEPENDS})
  # Every test program shares one precompiled header of GoogleTest and the standard library,
  # built once with the test main. It is only valid with the same compiler flags, which every
  # test target has through quorvane_options and the tests folder's options.
  if(QUORVANE_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} REUSE_FROM quorvane_test_run)
  endif()
  gtest_discover_tests(${target} TEST_LIST ${target}_TESTS
    PROPERTIES TIMEOUT 120 DISCOVERY_TIMEOUT 60)
  # Labels go on after discovery: a list-valued property does not survive being passed
  # through gtest_discover_tests.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABEL};${ARG_EXTRA_LABELS}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()
