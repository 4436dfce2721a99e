# Each area of the system lives in its own folder with its own CMakeLists.txt; a folder without
# one is simply not built yet. The order follows the dependency direction (lowest first).
set(PENWHISK_AREAS base runtime platform settings llm capture execution overlay ui app)

function(penwhisk_add_areas)
  foreach(area IN LISTS PENWHISK_AREAS ITEMS e2e)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt)
      add_subdirectory(${area})
    endif()
  endforeach()
endfunction()

# penwhisk_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV ...])
# Registers a GoogleTest executable with CTest, one CTest entry per test case.
function(penwhisk_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  # Several people edit the tree at once: outside CI a test whose sources are not written yet
  # is skipped with a warning instead of breaking everyone's configure step.
  foreach(source IN LISTS T_SOURCES)
    if(NOT IS_ABSOLUTE ${source} AND NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
      if(DEFINED ENV{CI})
        message(FATAL_ERROR "${T_NAME}: missing source ${source}")
      endif()
      message(WARNING "${T_NAME}: skipped, ${source} does not exist yet")
      return()
    endif()
  endforeach()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # gtest_discover_tests flattens a list-valued ENVIRONMENT property, so the environment is set
  # by running each test (and its discovery) through env(1).
  set(env QT_QPA_PLATFORM=offscreen QT_NO_GLIB=1 ${T_ENV})
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "env;${env}")
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
