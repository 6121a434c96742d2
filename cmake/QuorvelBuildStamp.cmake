# Writes the build stamp source (quorvel.build.stamp.program.cpp): the build
# time and the source revision both programs report. Run with `cmake -P` on
# every build; the file is rewritten only when its text changes, so an
# unchanged stamp compiles nothing and a new commit recompiles this one small
# file, which only the two programs link.
#
#   -DSOURCE_DIR=<source tree>  -DOUTPUT=<file to write>
#   -DFALLBACK_TIME=<UTC time>  the time the build folder was configured
#   -DGIT=<git program>         optional; empty: no revision
#
# The revision is the first 12 hex digits of HEAD when SOURCE_DIR is the top
# of a git checkout, with "-dirty" added when tracked files differ from HEAD
# (as `git describe --dirty` marks it), else "unknown". A fixed length keeps
# the text the same for the same commit however many objects the checkout
# holds. The time, for a reproducible build, is
# SOURCE_DATE_EPOCH when it is set, else the commit's time, else
# FALLBACK_TIME; all are UTC, ISO 8601 with a trailing "Z".
cmake_minimum_required(VERSION 3.25)

foreach(_required SOURCE_DIR OUTPUT FALLBACK_TIME)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "QuorvelBuildStamp.cmake needs -D${_required}=...")
  endif()
endforeach()

set(_revision "unknown")
set(_commit_epoch "")
if(GIT)
  # Only the tree itself counts: a source folder unpacked inside some other
  # checkout must not take that checkout's revision.
  execute_process(COMMAND "${GIT}" rev-parse --show-toplevel
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE _top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _rc ERROR_QUIET)
  if(_rc EQUAL 0)
    file(REAL_PATH "${_top}" _top)
    file(REAL_PATH "${SOURCE_DIR}" _source)
    if(_top STREQUAL _source)
      execute_process(COMMAND "${GIT}" log -1 --format=%H%n%ct HEAD
                      WORKING_DIRECTORY "${SOURCE_DIR}"
                      OUTPUT_VARIABLE _head OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE _rc ERROR_QUIET)
      if(_rc EQUAL 0 AND _head MATCHES "^([0-9a-f]+)\n([0-9]+)$")
        string(SUBSTRING "${CMAKE_MATCH_1}" 0 12 _revision)
        set(_commit_epoch "${CMAKE_MATCH_2}")
        # Exit code 1: tracked files (staged or not) differ from HEAD.
        # Untracked files, such as an in-tree build folder, do not count.
        execute_process(COMMAND "${GIT}" diff --quiet --no-ext-diff HEAD --
                        WORKING_DIRECTORY "${SOURCE_DIR}"
                        RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
        if(_rc EQUAL 1)
          string(APPEND _revision "-dirty")
        endif()
      endif()
    endif()
  endif()
endif()

set(_epoch "")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(_epoch "$ENV{SOURCE_DATE_EPOCH}")
  else()
    message(WARNING "SOURCE_DATE_EPOCH='$ENV{SOURCE_DATE_EPOCH}' is not a count of seconds; ignored")
  endif()
endif()
if(_epoch STREQUAL "")
  set(_epoch "${_commit_epoch}")
endif()

if(_epoch STREQUAL "")
  set(_time "${FALLBACK_TIME}")
else()
  # string(TIMESTAMP) formats SOURCE_DATE_EPOCH instead of the clock.
  set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
  string(TIMESTAMP _time "%Y-%m-%dT%H:%M:%SZ" UTC)
endif()

file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT [[
// Written by cmake/QuorvelBuildStamp.cmake on every build; not to be edited.
#include "quorvel.build.stamp.h"

void QELTQuorvel::BuildStamp::installBuildStamp() { setStamp("@_time@", "@_revision@"); }
]])
