# The external programs that tests and benchmarks run, read from the one
# list scripts/packages/programs.txt (scripts/check-programs checks the same
# list before a build). For each program NAME it provides
#   - ZORVANE_PROGRAM_<ID> "NAME" in the generated header zorvane_programs.h
#     (target zorvane_programs), for C++ code;
#   - the CMake variable ZORVANE_PROGRAM_<ID>, for test commands;
#   - ZORVANE_PROGRAM_ENVIRONMENT, a list of ZORVANE_PROGRAM_<ID>=NAME for the
#     environment of test scripts (tests/CMakeLists.txt sets it).
# <ID> is the file name in capitals, '+' as X and other signs as '_'.
# Python modules (INTERPRETER:MODULE lines) are checked, not run, and get none.
set(programs_list ${PROJECT_SOURCE_DIR}/scripts/packages/programs.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${programs_list})
file(STRINGS ${programs_list} program_lines)

set(ZORVANE_PROGRAM_ENVIRONMENT "")
set(program_defines "")
foreach(line IN LISTS program_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^[^ \t]*:")
    continue()
  endif()
  string(REGEX MATCH "^[^ \t]+" program "${line}")
  get_filename_component(id "${program}" NAME)
  string(TOUPPER "${id}" id)
  string(REPLACE "+" "X" id "${id}")
  string(MAKE_C_IDENTIFIER "${id}" id)
  if(DEFINED program_seen_${id})
    message(FATAL_ERROR "${programs_list}: two programs give ZORVANE_PROGRAM_${id}")
  endif()
  set(program_seen_${id} TRUE)
  set(ZORVANE_PROGRAM_${id} "${program}")
  list(APPEND ZORVANE_PROGRAM_ENVIRONMENT "ZORVANE_PROGRAM_${id}=${program}")
  string(APPEND program_defines "#define ZORVANE_PROGRAM_${id} \"${program}\"\n")
endforeach()

set(programs_dir ${PROJECT_BINARY_DIR}/generated/programs)
file(CONFIGURE OUTPUT ${programs_dir}/zorvane_programs.h @ONLY CONTENT
"// Generated from scripts/packages/programs.txt by cmake/Programs.cmake: the
// external programs that tests and benchmarks run. Add a program there.
#pragma once

${program_defines}")
add_library(zorvane_programs INTERFACE)
target_include_directories(zorvane_programs INTERFACE ${programs_dir})
