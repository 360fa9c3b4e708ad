# Install rules: the libraries, headers and LICENSE (component "library"), zrget and its
# manual page (component "tools"), the exported targets ZRInternet::zrinternet and
# ZRInternet::zrplatform with their package configuration, and zrinternet.pc. Windows adds the
# .def, an MSVC-style import library made from it, and a stripped DLL whose debug information is
# kept beside it (.gnu_debuglink) in a component of its own ("debug").
include(CMakePackageConfigHelpers)

set(ZR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZRInternet)
set(ZR_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Programs find the libraries through a path relative to their own folder.
file(RELATIVE_PATH ZR_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
if(TARGET zrget AND NOT ZR_WINDOWS)
  set_target_properties(zrget PROPERTIES INSTALL_RPATH "$ORIGIN/${ZR_BIN_TO_LIB}")
endif()

install(TARGETS zrplatform zrinet EXPORT ZRInternetTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT library
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
if(ZR_WINDOWS)
  install(TARGETS zrinternet EXPORT ZRInternetTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
else()
  # The link-time name libzrinternet.so is a linker script rather than a symbolic link, as the
  # system's libc.so and libncurses.so are: it names the module and, as needed, the platform
  # library, whose message windows and BSTRs the application calls itself. So `-lzrinternet`
  # alone links an application.
  install(TARGETS zrinternet EXPORT ZRInternetTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_SKIP)
  set(so_major ${PROJECT_VERSION_MAJOR})
  file(WRITE ${PROJECT_BINARY_DIR}/install/libzrinternet.so
    "/* GNU ld script: the ZRInternet module and, for the calls an application makes to the\n"
    "   message windows and BSTRs, the platform library. */\n"
    "INPUT(libzrinternet.so.${so_major} AS_NEEDED(libzrplatform.so.${so_major}))\n")
  install(FILES ${PROJECT_BINARY_DIR}/install/libzrinternet.so
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/ZRInternet.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library)
# The Win32 declarations are the POSIX build's; on Windows the system's headers take their place.
if(ZR_WINDOWS)
  set(zr_posix_only PATTERN "win32_*.h" EXCLUDE)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zrinternet
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library ${zr_posix_only})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT library)
if(TARGET zrget)
  install(TARGETS zrget RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  get_target_property(zrget_man zrget ZR_MAN_PAGE)
  if(zrget_man)
    install(FILES ${zrget_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endif()

install(EXPORT ZRInternetTargets NAMESPACE ZRInternet:: DESTINATION ${ZR_CMAKE_DIR}
  COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ZRInternetConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZRInternetConfig.cmake INSTALL_DESTINATION ${ZR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZRInternetConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZRInternetConfig.cmake
  ${PROJECT_BINARY_DIR}/ZRInternetConfigVersion.cmake
  DESTINATION ${ZR_CMAKE_DIR} COMPONENT library)

# zrinternet.pc: the prefix is found from the file's own place, so the tree may be moved.
file(RELATIVE_PATH ZR_PC_TO_PREFIX /${ZR_PC_DIR} /)
string(REGEX REPLACE "/$" "" ZR_PC_TO_PREFIX "${ZR_PC_TO_PREFIX}")
if(ZR_WINDOWS)
  set(ZR_PC_LIBS "-lZRInternet -luser32 -loleaut32")
else()
  set(ZR_PC_LIBS "-lzrinternet")  # the linker script brings libzrplatform
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zrinternet.pc.in ${PROJECT_BINARY_DIR}/zrinternet.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zrinternet.pc DESTINATION ${ZR_PC_DIR} COMPONENT library)

if(ZR_WINDOWS)
  set(def ${PROJECT_SOURCE_DIR}/src/front/ZRInternet.def)
  set(msvc_lib ${PROJECT_BINARY_DIR}/ZRInternet.lib)
  find_program(ZR_DLLTOOL NAMES ${ZR_MINGW_PREFIX}-dlltool REQUIRED)
  find_program(ZR_OBJCOPY NAMES ${ZR_MINGW_PREFIX}-objcopy REQUIRED)
  find_program(ZR_STRIP NAMES ${ZR_MINGW_PREFIX}-strip REQUIRED)
  # An MSVC-style import library for the same export, made from the .def.
  add_custom_command(OUTPUT ${msvc_lib}
    COMMAND ${ZR_DLLTOOL} -m i386 -d ${def} -D ZRInternet.dll -l ${msvc_lib}
    DEPENDS ${def} COMMENT "MSVC import library ZRInternet.lib" VERBATIM)
  add_custom_target(zrinternet_msvc_lib ALL DEPENDS ${msvc_lib})
  install(FILES ${def} ${msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library)

  # The installed DLL and zrget lose their DWARF and symbols; the DLL's are kept in
  # ZRInternet.dll.debug (component "debug"), named by the DLL's .gnu_debuglink, for a debugger
  # to find beside it. The link holds the file's name and checksum, so the debug file is made
  # at build time from the same DLL and the library component needs nothing of the other.
  set(debug_file ${PROJECT_BINARY_DIR}/install/ZRInternet.dll.debug)
  add_custom_command(OUTPUT ${debug_file}
    COMMAND ${ZR_OBJCOPY} --only-keep-debug $<TARGET_FILE:zrinternet> ${debug_file}
    DEPENDS zrinternet COMMENT "debug information ZRInternet.dll.debug" VERBATIM)
  add_custom_target(zrinternet_debug_file ALL DEPENDS ${debug_file})
  install(FILES ${debug_file} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT debug)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    execute_process(COMMAND ${ZR_STRIP} --strip-all ZRInternet.dll
      WORKING_DIRECTORY \${bin} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${ZR_OBJCOPY} --add-gnu-debuglink=${debug_file} ZRInternet.dll
      WORKING_DIRECTORY \${bin} COMMAND_ERROR_IS_FATAL ANY)
    if(EXISTS \${bin}/zrget.exe)
      execute_process(COMMAND ${ZR_STRIP} --strip-all zrget.exe
        WORKING_DIRECTORY \${bin} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    " COMPONENT library)
endif()
