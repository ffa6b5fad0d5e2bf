# `cmake --install` puts the core's libraries, their headers and a CMake
# package configuration (find_package(JOV)) under the install prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(jov_install_targets imbase imnet jov_core)
set(jov_install_include_dir "${CMAKE_INSTALL_INCLUDEDIR}/jov")
set(jov_install_config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/JOV")

# jov_install_links_sanitizers(<target>)
# A copy built with sanitizers calls their runtime: a program that links an
# installed library of it links the runtime too (in the tree, every program
# does already).
function(jov_install_links_sanitizers target)
  if(NOT JOV_SANITIZE STREQUAL "none" AND NOT JOV_SANITIZE STREQUAL "")
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_OPTIONS
                 "$<INSTALL_INTERFACE:-fsanitize=${JOV_SANITIZE}>")
  endif()
endfunction()

# Headers are included from the layers' root ("core/include/im_engine.h"),
# in the tree and in the installed copy alike.
foreach(target IN LISTS jov_install_targets)
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>"
               "$<INSTALL_INTERFACE:${jov_install_include_dir}>")
  jov_install_links_sanitizers(${target})
endforeach()

install(TARGETS ${jov_install_targets} EXPORT JOVTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY base net core
        DESTINATION ${jov_install_include_dir}
        FILES_MATCHING PATTERN "*.h")
install(EXPORT JOVTargets NAMESPACE JOV::
        DESTINATION ${jov_install_config_dir})

configure_package_config_file(
    "${PROJECT_SOURCE_DIR}/cmake/JOVConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/JOVConfig.cmake"
    INSTALL_DESTINATION ${jov_install_config_dir})
write_basic_package_version_file(
    "${PROJECT_BINARY_DIR}/JOVConfigVersion.cmake"
    VERSION 5.0.0 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/JOVConfig.cmake"
              "${PROJECT_BINARY_DIR}/JOVConfigVersion.cmake"
        DESTINATION ${jov_install_config_dir})
