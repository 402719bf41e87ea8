# Helpers shared by the subsystem and program targets. Sources are picked up
# by directory so that a new unit needs no edit of the build files.

function(kvl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -ffp-contract=off)
  if(KVL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Calculation code keeps single precision: warn where a float is silently
# widened or narrowed.
function(kvl_float_strict target)
  target_compile_options(${target} PRIVATE -Wdouble-promotion -Wfloat-conversion)
endfunction()

function(kvl_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_features(${name} PUBLIC cxx_std_20)
  kvl_warnings(${name})
endfunction()

function(kvl_program name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  # Everything but main.cpp goes into a library that the tests link too; the
  # executable is made once the program has its main.cpp.
  set(main ${PROJECT_SOURCE_DIR}/${dir}/main.cpp)
  list(REMOVE_ITEM sources ${main})
  if(sources)
    add_library(${name}_core STATIC ${sources})
    target_include_directories(${name}_core PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_core PUBLIC calclib)
    kvl_warnings(${name}_core)
    kvl_float_strict(${name}_core)
  endif()
  if(NOT EXISTS ${main})
    return()
  endif()
  add_executable(${name} ${main})
  if(sources)
    target_link_libraries(${name} PRIVATE ${name}_core)
  else()
    target_link_libraries(${name} PRIVATE calclib)
  endif()
  kvl_warnings(${name})
  kvl_float_strict(${name})
endfunction()

# One test executable per tree under tests/, linked with the subsystem it
# tests and the shared test support.
function(kvl_tests name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} test_support GTest::gtest_main)
  kvl_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
