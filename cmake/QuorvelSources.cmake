# A library whose folder holds no component yet still needs one source file.
function(quorvel_nonempty_sources var)
  if(NOT ${var})
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
    if(NOT EXISTS ${_stub})
      file(WRITE ${_stub} "// no component yet\n")
    endif()
    set(${var} ${_stub} PARENT_SCOPE)
  endif()
endfunction()

# With Ninja, AUTOMOC only re-runs when a file it already knows changes: a
# header that a glob picked up since the last configure would get no moc
# code and the link would fail. Forget the autogen stamp whenever the set of
# files changes, so the next build scans them all again.
function(quorvel_refresh_autogen target)
  set(_files ${ARGN})
  list(SORT _files)
  string(MD5 _hash "${_files}")
  set(_cache QUORVEL_AUTOGEN_HASH_${target})
  string(MAKE_C_IDENTIFIER ${_cache} _cache)
  if(NOT "${${_cache}}" STREQUAL "${_hash}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    set(${_cache} ${_hash} CACHE INTERNAL "file set seen by ${target}'s automoc")
  endif()
endfunction()
