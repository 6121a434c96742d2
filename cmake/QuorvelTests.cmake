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

