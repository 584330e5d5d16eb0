# The 32-bit Windows build (cmake/mingw-i686.cmake): the filter DLL, the host stand-ins as DLLs
# that export the host's operations under the host's numbers, and the test suite, run under wine.
# Everything links its runtime in, so a DLL needs nothing beside it but the host libraries.
add_link_options(-static)
# M_PI and its kin, which the strict standard mode of MinGW's <cmath> leaves out.
add_compile_definitions(_USE_MATH_DEFINES)

# Import libraries of the host libraries, made from their .def files: the export numbers live
# there and nowhere else, and the filter binds to them by number only.
set(GBR_HOST_IMPORTS)
foreach(library ostrand pellumin)
  set(implib ${CMAKE_BINARY_DIR}/lib/${library}-host.a)
  add_custom_command(OUTPUT ${implib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${CMAKE_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/host/${library}.def -l ${implib}
    DEPENDS ${CMAKE_SOURCE_DIR}/host/${library}.def VERBATIM)
  list(APPEND GBR_HOST_IMPORTS ${implib})
endforeach()
add_custom_target(host_imports DEPENDS ${GBR_HOST_IMPORTS})

# Stand-ins: the .def file numbers the host operations; the extras for tests and tools are
# exported by name (HOST_EXPORT).
file(GLOB OSTRAND_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ostrand/*.cpp)
add_library(ostrand SHARED ${OSTRAND_SOURCES} ${CMAKE_SOURCE_DIR}/host/ostrand.def)
target_include_directories(ostrand PUBLIC ${CMAKE_SOURCE_DIR})

# Windows has no cairo: the vector stand-in paints with GDI there.
file(GLOB PELLUMIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/pellumin/*.cpp)
list(REMOVE_ITEM PELLUMIN_SOURCES ${CMAKE_SOURCE_DIR}/pellumin/paint.cpp)
add_library(pellumin SHARED ${PELLUMIN_SOURCES} ${CMAKE_SOURCE_DIR}/host/pellumin.def)
target_include_directories(pellumin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(pellumin PUBLIC ostrand PRIVATE gdi32)
set_target_properties(ostrand pellumin PROPERTIES PREFIX "")

file(GLOB FILTER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Common/*.cpp)
add_library(gbrfilter_core STATIC ${FILTER_SOURCES})
target_include_directories(gbrfilter_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(gbrfilter_core PUBLIC ostrand pellumin)

# The filter as the host loads it: gbrfilter.dll with the three undecorated stdcall exports
# (--kill-at drops the @4), bound to the host libraries by number.
add_library(gbrfilter SHARED ${FILTER_SOURCES})
target_include_directories(gbrfilter PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(gbrfilter PRIVATE ${GBR_HOST_IMPORTS})
target_link_options(gbrfilter PRIVATE -Wl,--kill-at)
add_dependencies(gbrfilter host_imports)
set_target_properties(gbrfilter PROPERTIES PREFIX "")

file(GLOB EXCELLON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/excellon/*.cpp)
add_library(gbrexcellon STATIC ${EXCELLON_SOURCES})
target_include_directories(gbrexcellon PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(gbrexcellon PUBLIC gbrfilter_core ostrand pellumin)

add_library(gbrinspect STATIC ${CMAKE_SOURCE_DIR}/cli/inspect.cpp)
target_include_directories(gbrinspect PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(gbrinspect PUBLIC pellumin)

# GoogleTest from the sources Debian ships with its googletest package.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GBR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -Wno-error)
target_compile_options(gtest_main PRIVATE -Wno-error)

# One test per executable: each start of a wine process costs a second or more, so the cases of
# an executable are not discovered and started one by one.
enable_testing()
# The Linux build's results, which the loaded filter's must equal.
set(GBR_LINUX_RESULTS ${CMAKE_SOURCE_DIR}/build/dll-results CACHE PATH "Results of the Linux build's dll_test")
set(GBR_CORPUS_DEFAULT ${CMAKE_SOURCE_DIR}/../shared/corpus)
file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
file(GLOB TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
# The long ones run in shards side by side.
set(GBR_SHARDED_TESTS faults_test corpus_test hostile_test)
set(GBR_SHARDS 6)
# These run the gbr tool or call its parts, which need cairo, libpng and POSIX processes: not
# built for Windows.
set(GBR_POSIX_ONLY_TESTS cli_test render_test commands_test)
foreach(source ${TEST_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  if(name IN_LIST GBR_POSIX_ONLY_TESTS)
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "skipped: needs the gbr tool, which is not built for Windows")
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
    continue()
  endif()
  add_executable(${name} ${source} ${TEST_SUPPORT})
  target_link_libraries(${name} PRIVATE gbrexcellon gbrfilter_core gbrinspect ostrand pellumin gtest gtest_main)
  target_compile_definitions(${name} PRIVATE GBR_CORPUS_DEFAULT="${GBR_CORPUS_DEFAULT}"
                             GBR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" GBR_BINARY_DIR="${CMAKE_BINARY_DIR}"
                             GBR_FILTER_LIBRARY="$<TARGET_FILE:gbrfilter>" GBR_LINUX_RESULTS="${GBR_LINUX_RESULTS}")
  add_dependencies(${name} gbrfilter)
  if(name IN_LIST GBR_SHARDED_TESTS)
    foreach(shard RANGE 1 ${GBR_SHARDS})
      math(EXPR index "${shard} - 1")
      add_test(NAME ${name}_${shard} COMMAND ${name})
      set_tests_properties(${name}_${shard} PROPERTIES
                           ENVIRONMENT "OSTRAND_CHECKED=1;GTEST_TOTAL_SHARDS=${GBR_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    # The tests run the kernel stand-in in its checked mode.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT OSTRAND_CHECKED=1)
  endif()
endforeach()
