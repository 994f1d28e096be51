include(CMakePackageConfigHelpers)

# A sanitized build installs instrumented libraries: a host linked against them needs the
# sanitizer runtime linked in first, through the package and through pkg-config alike.
set(ZANDREL_PC_LINK_FLAGS "")
if(ZANDREL_SANITIZE)
  target_link_options(Zandrel INTERFACE -fsanitize=address,undefined)
  set(ZANDREL_PC_LINK_FLAGS " -fsanitize=address,undefined")
endif()

install(TARGETS Zandrel TessikDB Brivolt EXPORT ZandrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zandrel ${PROJECT_SOURCE_DIR}/include/tessik
  ${PROJECT_BINARY_DIR}/include/zandrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ZandrelTargets NAMESPACE Zandrel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zandrel)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ZandrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZandrelConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zandrel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZandrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZandrelConfig.cmake ${PROJECT_BINARY_DIR}/ZandrelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Zandrel)

configure_file(${PROJECT_SOURCE_DIR}/cmake/zandrel.pc.in ${PROJECT_BINARY_DIR}/zandrel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zandrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
