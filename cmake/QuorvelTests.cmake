# One test executable per *.test.cpp file; files named *.serial.test.cpp use
# fixed system-wide names (the IPC socket, the shared-memory segment) and
# never run beside other tests. Core tests run without Qt's GUI; app and
# companion tests get a QApplication on the offscreen platform, except the
# widget tests of the OpenGL views (tovrin.graphics.waterfall, .spectrum3d,
# .live) and of the shown main window (tovrin.main.docks, .menus.shown,
# .texts.shown, .texts.painted, .window.shown), which draw on the X server that `make test`
# starts. Their models,
# settings and the 2-D spectrum (a plain graphics view) stay offscreen.
#
#   quorvel_add_test_area(<area> MAIN <core|qt> LIBS <targets...>)

function(quorvel_add_test_area area)
  cmake_parse_arguments(ARG "" "MAIN" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.test.cpp)
  foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME)
    string(REPLACE ".test.cpp" "" _name ${_name})
    set(_target test.${_name})
    add_executable(${_target} ${_src})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} quorvel-test-main-${ARG_MAIN}
                                             quorvel-test-support GTest::gtest GTest::gmock)
    quorvel_test_program_options(${_target} ${_src})
    set(_props TIMEOUT 300 LABELS ${area})
    if(_name MATCHES "\\.serial$")
      list(APPEND _props RUN_SERIAL TRUE)
    endif()
    if(_name MATCHES "^tovrin\\.graphics\\.(waterfall|spectrum3d|live)$" OR _name MATCHES "^tovrin\\.main\\.(docks|menus\\.shown|texts\\.shown|texts\\.painted|window\\.shown)$")
      list(APPEND _props ENVIRONMENT QUORVEL_TEST_DISPLAY=1)
    endif()
    gtest_discover_tests(${_target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ${_props})
  endforeach()
endfunction()

# Options of every test and tool program:
# - Few declare a QObject of their own; the others skip the moc pass and the
#   object it compiles, a large share of a cold build. A file that gains
#   Q_OBJECT later needs cmake run again (else the link says "undefined
#   reference to vtable").
# - The C library comes first: QtWebEngine's core library exports a close()
#   of its own, and a program whose close() binds there loads the whole web
#   engine at every start, doubling the start-up time that ctest pays once
#   per test case. Programs that use the web engine still load it.
function(quorvel_test_program_options target src)
  file(STRINGS ${src} _moc_markers REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include \".*\\.moc\"" LIMIT_COUNT 1)
  if(NOT _moc_markers)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  endif()
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
endfunction()
