# Install rules: the public headers, the library, the program, its manual page and bash
# completion, the CMake package (find_package(Quorvex 1.0 CONFIG) gives Quorvex::quorvex) and the
# pkg-config file.
include(CMakePackageConfigHelpers)

set(QUORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorvex)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quorvex
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
# version.h is generated (cmake/version.cmake) and lies in the build tree.
install(FILES ${QUORVEX_VERSION_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quorvex)
install(TARGETS quorvex_library EXPORT QuorvexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS quorvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/quorvex.1)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/quorvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/cli/quorvex.bash-completion)
  install(FILES ${PROJECT_SOURCE_DIR}/cli/quorvex.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quorvex)
endif()

install(EXPORT QuorvexTargets NAMESPACE Quorvex:: DESTINATION ${QUORVEX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorvexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuorvexConfig.cmake
                              INSTALL_DESTINATION ${QUORVEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorvexConfigVersion.cmake
                                 VERSION ${QUORVEX_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorvexConfig.cmake ${PROJECT_BINARY_DIR}/QuorvexConfigVersion.cmake
        DESTINATION ${QUORVEX_CMAKE_DIR})

# pkg-config: a static library needs the codec libraries on the consumer's link line, a shared
# one does not. bzip2 has no pkg-config file on Debian, so it is named in Libs.
if(BUILD_SHARED_LIBS)
  set(QUORVEX_PC_REQUIRES_PRIVATE "zlib liblzma libzstd${QUORVEX_PC_INFLATE}")
  set(QUORVEX_PC_REQUIRES "")
  set(QUORVEX_PC_LIBS_EXTRA "")
  set(QUORVEX_PC_LIBS_PRIVATE "-lbz2")
else()
  set(QUORVEX_PC_REQUIRES_PRIVATE "")
  set(QUORVEX_PC_REQUIRES "zlib liblzma libzstd${QUORVEX_PC_INFLATE}")
  set(QUORVEX_PC_LIBS_EXTRA "-lbz2")
  set(QUORVEX_PC_LIBS_PRIVATE "")
endif()
set(QUORVEX_PC_CFLAGS "")
if(BUILD_SHARED_LIBS)
  set(QUORVEX_PC_CFLAGS "-DQUORVEX_SHARED")
endif()
# The file finds its prefix from where it lies, so an installed tree can be moved
# (cmake --install --prefix DIR works whatever prefix was configured).
file(RELATIVE_PATH QUORVEX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QUORVEX_PC_TO_PREFIX "${QUORVEX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorvex.pc.in ${PROJECT_BINARY_DIR}/quorvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
