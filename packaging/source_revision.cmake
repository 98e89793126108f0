# Writes the C++ file that tells the Monitor its version and source revision:
#   cmake -DSOURCE_DIR=<source tree> -DOUTPUT=<file.cpp> -DVERSION=<x.yy> -P source_revision.cmake
# The revision is "git describe --always --dirty" when SOURCE_DIR is the top of a git checkout
# (not merely a directory inside someone else's checkout), else "unknown". The build runs this
# at every build; the file is rewritten only when its text changes, so a new commit recompiles
# that one file and nothing else.
foreach(required SOURCE_DIR OUTPUT VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "source_revision.cmake needs -D${required}=...")
  endif()
endforeach()

set(revision unknown)
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND ${GIT_PROGRAM} -C ${SOURCE_DIR} describe --always --dirty
        OUTPUT_VARIABLE described RESULT_VARIABLE status ERROR_QUIET
        OUTPUT_STRIP_TRAILING_WHITESPACE)
      # The revision ends up in a C++ string literal: anything but plain name characters
      # (a tag someone spelt oddly) is not worth the escaping.
      if(status EQUAL 0 AND described MATCHES "^[A-Za-z0-9._+-]+$")
        set(revision "${described}")
      endif()
    endif()
  endif()
endif()

file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT [[
// Written by packaging/source_revision.cmake at build time.
#include "monitor/run/program_version.h"

std::string_view ProgramVersion() { return "@VERSION@"; }
std::string_view SourceRevision() { return "@revision@"; }
]])
