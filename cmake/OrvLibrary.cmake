# orv_library(NAME DEPS...): one static library per folder, from every .cpp in
# it. The link list is the layering: a folder names only the folders below it.
function(orv_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# orv_test_suite(NAME LIBS... [LABELS l1 l2] [PROPERTIES name value...]): one
# GoogleTest executable from every .cpp in the current folder, each test
# registered with CTest (with those test properties).
function(orv_test_suite name)
  cmake_parse_arguments(T "" "" "LABELS;PROPERTIES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${T_UNPARSED_ARGUMENTS} orv_testsupport GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  set(_labels unit)
  if(T_LABELS)
    set(_labels ${T_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${_labels}" TIMEOUT 600 ${T_PROPERTIES})
endfunction()
