# Library names and versions, and what `cmake --install` puts where: the tool, the filter, the
# two host stand-ins, the host headers, a CMake package, a pkg-config file, the manual page and
# the bash completion.
include(CMakePackageConfigHelpers)

# On Linux the stand-ins carry their role in their names, so that they are not taken for the
# host's own libraries; every shared library has a versioned soname.
if(NOT WIN32)
  set_target_properties(ostrand PROPERTIES OUTPUT_NAME gbr-ostrand-standin)
  set_target_properties(pellumin PROPERTIES OUTPUT_NAME gbr-pellumin-standin)
endif()
foreach(library gbrfilter ostrand pellumin)
  set_target_properties(${library} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # Consumers of the installed package include "host/filter.h" from the package's own folder.
  set_property(TARGET ${library} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>" "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/gbrfilter>")
endforeach()

# Installed programs and libraries find their libraries beside them, wherever the prefix is.
file(RELATIVE_PATH GBR_BIN_TO_LIB "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(gbr PROPERTIES INSTALL_RPATH "$ORIGIN/${GBR_BIN_TO_LIB}")
set_target_properties(gbrfilter ostrand pellumin PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS gbr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS gbrfilter ostrand pellumin EXPORT gbrfilterTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/host/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gbrfilter/host
        FILES_MATCHING PATTERN "*.h")

set(GBR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gbrfilter)
install(EXPORT gbrfilterTargets NAMESPACE gbrfilter:: DESTINATION ${GBR_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/gbrfilterConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/gbrfilterConfig.cmake INSTALL_DESTINATION ${GBR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/gbrfilterConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/gbrfilterConfig.cmake ${CMAKE_BINARY_DIR}/gbrfilterConfigVersion.cmake
        DESTINATION ${GBR_CMAKE_DIR})

# The pkg-config file finds its prefix from its own place, so that `cmake --install --prefix`
# may put the package anywhere.
file(RELATIVE_PATH GBR_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" GBR_PC_TO_PREFIX "${GBR_PC_TO_PREFIX}")
set(GBR_OSTRAND_NAME $<TARGET_FILE_BASE_NAME:ostrand>)
set(GBR_PELLUMIN_NAME $<TARGET_FILE_BASE_NAME:pellumin>)
configure_file(${CMAKE_SOURCE_DIR}/cmake/gbrfilter.pc.in ${CMAKE_BINARY_DIR}/gbrfilter.pc.configured @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/gbrfilter.pc INPUT ${CMAKE_BINARY_DIR}/gbrfilter.pc.configured)
install(FILES ${CMAKE_BINARY_DIR}/gbrfilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_SOURCE_DIR}/share/gbr.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/share/gbr.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME gbr)
