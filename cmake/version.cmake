# The one version of the project, project(VERSION) of the top CMakeLists.txt, in four numbers
# (a missing one counts as 0): QUORVEX_VERSION and QUORVEX_VERSION_{MAJOR,MINOR,PATCH,TWEAK}, and
# the header include/quorvex/version.h generated from them into QUORVEX_GENERATED_INCLUDE_DIR.
# The library, the program, the package files and the Windows version block all take it from
# here.
foreach(part MAJOR MINOR PATCH TWEAK)
  set(number "${PROJECT_VERSION_${part}}")
  if(number STREQUAL "")
    set(number 0)
  endif()
  # The version block stores each number in 16 bits.
  if(NOT number MATCHES "^[0-9]+$" OR number GREATER 65535)
    message(FATAL_ERROR "Version number ${part} '${number}' is not between 0 and 65535")
  endif()
  set(QUORVEX_VERSION_${part} ${number})
endforeach()
set(QUORVEX_VERSION
    "${QUORVEX_VERSION_MAJOR}.${QUORVEX_VERSION_MINOR}.${QUORVEX_VERSION_PATCH}.${QUORVEX_VERSION_TWEAK}")

set(QUORVEX_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
set(QUORVEX_VERSION_HEADER ${QUORVEX_GENERATED_INCLUDE_DIR}/quorvex/version.h)
configure_file(${PROJECT_SOURCE_DIR}/include/quorvex/version.h.in ${QUORVEX_VERSION_HEADER} @ONLY)
