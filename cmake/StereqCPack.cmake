# Packages, with CPack (`cpack` in the build folder). Included last, so that
# every target the tree has (host library, tool, plugins) exists by then.
# - Linux: Debian packages: libstereq0 (the library), libstereq-dev
#   (headers, CMake and pkg-config files, the example host) and
#   stereq-tools (the command-line tool, the host library, the plugins).
# - Windows: one zip per architecture holding everything: DLLs, import
#   libraries (GNU and a .lib made from the .def), the .def, headers, docs
#   and the example host.
include(GNUInstallDirs)

set(STEREQ_TOP_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
install(FILES ${STEREQ_TOP_DIR}/examples/host.c ${STEREQ_TOP_DIR}/examples/frames_to_silence.h
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT stereq_Development)
install(FILES ${STEREQ_TOP_DIR}/docs/platforms.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT stereq_Development OPTIONAL)

# Debian's name for the target processor.
set(STEREQ_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
foreach(pair "x86_64=amd64" "AMD64=amd64" "aarch64=arm64" "armv7=armhf" "i686=i386" "i386=i386")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL from)
    set(STEREQ_DEB_ARCH ${to})
  endif()
endforeach()

set(CPACK_PACKAGE_NAME stereq)
set(CPACK_PACKAGE_VENDOR stereq)
set(CPACK_PACKAGE_CONTACT "stereq developers <stereq-devel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${STEREQ_TOP_DIR}/LICENSE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CHECKSUM SHA256)

# What goes with the tool: whatever of these the tree builds.
set(STEREQ_TOOL_COMPONENTS)
if(TARGET stereq_cli)
  list(APPEND STEREQ_TOOL_COMPONENTS Unspecified)
endif()
if(TARGET stereq_host)
  list(APPEND STEREQ_TOOL_COMPONENTS stereq_HostRuntime)
endif()
foreach(component stereq_Plugins stereq_Lv2 stereq_Ladspa)
  get_cmake_property(installed COMPONENTS)
  if(component IN_LIST installed)
    list(APPEND STEREQ_TOOL_COMPONENTS ${component})
  endif()
endforeach()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(STEREQ_WINDOWS_ARCH x64)
  else()
    set(STEREQ_WINDOWS_ARCH x86)
  endif()
  set(CPACK_PACKAGE_FILE_NAME stereq-${PROJECT_VERSION}-windows-${STEREQ_WINDOWS_ARCH})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${STEREQ_DEB_ARCH})
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libstereq${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "${PROJECT_DESCRIPTION}: the shared library")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libstereq-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstereq${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
  if(TARGET stereq_host)
    # The host library's development link points into the tool package.
    string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", stereq-tools (= ${PROJECT_VERSION})")
  endif()
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME stereq-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
    "libstereq${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libsndfile1, libc6, libstdc++6")
  # Libraries only some builds link (the editor's server).
  get_property(extra GLOBAL PROPERTY STEREQ_TOOL_PACKAGE_DEPENDS)
  foreach(dep ${extra})
    string(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ", ${dep}")
  endforeach()
endif()

include(CPack)
cpack_add_component_group(library DISPLAY_NAME "stereq library")
cpack_add_component_group(development DISPLAY_NAME "stereq development files")
cpack_add_component_group(tools DISPLAY_NAME "stereq tool, host library and plugins")
cpack_add_component(stereq_Runtime GROUP library)
cpack_add_component(stereq_Development GROUP development DEPENDS stereq_Runtime)
foreach(component ${STEREQ_TOOL_COMPONENTS})
  cpack_add_component(${component} GROUP tools DEPENDS stereq_Runtime)
endforeach()
