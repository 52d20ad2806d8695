# Install rules and packages for the stereq library: the header, the shared
# library (versioned soname on Linux; DLL, import library and .def on
# Windows), a CMake config package giving stereq::stereq and a pkg-config
# file. Every version number comes from project(stereq VERSION ...).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(STEREQ_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(STEREQ_TOP_DIR ${CMAKE_CURRENT_LIST_DIR}/..)

# libstereq.so.0.1.0, soname libstereq.so.0: hosts that load the library by
# name ask for the soname, which changes only with an incompatible release.
set_target_properties(stereq PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

if(WIN32)
  # The version resource Windows shows in the DLL's properties.
  enable_language(RC)
  set(STEREQ_RC_VERSION "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  configure_file(${STEREQ_TOP_DIR}/src/interface/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/stereq_version.rc @ONLY)
  target_sources(stereq PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/stereq_version.rc)
endif()

# Installed users get the header from CMAKE_INSTALL_INCLUDEDIR (through
# INCLUDES DESTINATION below), wherever that is set to point.
set_property(TARGET stereq PROPERTY INTERFACE_INCLUDE_DIRECTORIES $<BUILD_INTERFACE:${STEREQ_TOP_DIR}/include>)

install(TARGETS stereq EXPORT stereqTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT stereq_Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT stereq_Runtime NAMELINK_COMPONENT stereq_Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT stereq_Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${STEREQ_TOP_DIR}/include/stereq/stereq.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/stereq COMPONENT stereq_Development)
if(WIN32)
  # For toolchains that make their own import library from it (lib /def:).
  install(FILES ${STEREQ_TOP_DIR}/src/interface/stereq.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT stereq_Development)
  # And one made from it here, named as other toolchains look for it.
  if(CMAKE_DLLTOOL)
    add_custom_command(TARGET stereq POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} -d ${STEREQ_TOP_DIR}/src/interface/stereq.def -D stereq.dll
              -l ${CMAKE_CURRENT_BINARY_DIR}/stereq.lib
      VERBATIM)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/stereq.lib
      DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT stereq_Development)
  endif()
endif()

# CMake package: find_package(stereq) -> stereq::stereq.
set(STEREQ_CONFIG_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/stereq)
install(EXPORT stereqTargets NAMESPACE stereq:: FILE stereqTargets.cmake
  DESTINATION ${STEREQ_CONFIG_DESTINATION} COMPONENT stereq_Development)
configure_package_config_file(${STEREQ_CMAKE_DIR}/stereqConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/stereqConfig.cmake
  INSTALL_DESTINATION ${STEREQ_CONFIG_DESTINATION})
# The soname follows the major version, so does compatibility.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/stereqConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/stereqConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/stereqConfigVersion.cmake
  DESTINATION ${STEREQ_CONFIG_DESTINATION} COMPONENT stereq_Development)

# pkg-config file, relocatable: its prefix is found from its own place, so
# `cmake --install --prefix` anywhere gives a working file.
set(STEREQ_PC_DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(STEREQ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(STEREQ_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(STEREQ_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH STEREQ_PC_UP /stereq-prefix/${STEREQ_PC_DESTINATION} /stereq-prefix)
  string(REGEX REPLACE "/$" "" STEREQ_PC_UP "${STEREQ_PC_UP}")
  set(STEREQ_PC_PREFIX "\${pcfiledir}/${STEREQ_PC_UP}")
  set(STEREQ_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(STEREQ_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${STEREQ_CMAKE_DIR}/stereq.pc.in ${CMAKE_CURRENT_BINARY_DIR}/stereq.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/stereq.pc
  DESTINATION ${STEREQ_PC_DESTINATION} COMPONENT stereq_Development)

install(FILES ${STEREQ_TOP_DIR}/LICENSE ${STEREQ_TOP_DIR}/CHANGELOG.md ${STEREQ_TOP_DIR}/docs/host-guide.md
  ${STEREQ_TOP_DIR}/docs/fade-gain.svg DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT stereq_Development OPTIONAL)
