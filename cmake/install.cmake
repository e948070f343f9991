# cmake --install: the program folder as the programs expect it, and the desktop's way in.
#
#   <prefix>/lib/zolvex/        zolvex, zolvex-cli, haltzen, Lang/, Tips.Txt, docs/ (help, FAQ, ...)
#   <prefix>/bin/zolvex         launcher that starts the wizard in its program folder
#   <prefix>/bin/zolvex-cli     link to the program folder's zolvex-cli
#   <prefix>/share/applications/zolvex.desktop, share/icons/hicolor/<n>x<n>/apps/zolvex.png,
#   <prefix>/share/mime/packages/zolvex.xml (".zipx" as a ZIP archive, for "Open with")
#
# The programs find their folder through /proc/self/exe, so links and launchers may live elsewhere.
# Settings cannot be written into a program folder owned by root: the wizard then keeps them in
# $XDG_CONFIG_HOME/zolvex/settings.ini and reads them from there first.
#
# Windows: the prefix is the program folder itself (zolvex.exe, zolvex-cli.exe, haltzen.exe, Lang\,
# Tips.Txt, docs\), as the installer of tools/build-windows.sh lays it out; no links, no launcher.
include(GNUInstallDirs)
if(WIN32)
  set(zolvex_default_program_dir ".")
else()
  set(zolvex_default_program_dir "lib/zolvex")
endif()
set(ZOLVEX_INSTALL_PROGRAM_DIR "${zolvex_default_program_dir}" CACHE STRING "Program folder under the install prefix")

set(zolvex_programs zolvex-cli haltzen)
if(TARGET zolvex)
  list(PREPEND zolvex_programs zolvex)
endif()
install(TARGETS ${zolvex_programs} RUNTIME DESTINATION ${ZOLVEX_INSTALL_PROGRAM_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/Lang/ DESTINATION ${ZOLVEX_INSTALL_PROGRAM_DIR}/Lang)
install(FILES ${PROJECT_SOURCE_DIR}/resources/Tips.Txt ${PROJECT_SOURCE_DIR}/resources/Tips.French.Txt
  ${PROJECT_SOURCE_DIR}/resources/Tips.German.Txt ${PROJECT_SOURCE_DIR}/resources/Tips.Italian.Txt
  ${PROJECT_SOURCE_DIR}/resources/Tips.Spanish.Txt DESTINATION ${ZOLVEX_INSTALL_PROGRAM_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/docs/ DESTINATION ${ZOLVEX_INSTALL_PROGRAM_DIR}/docs)
if(WIN32)
  return()
endif()

file(RELATIVE_PATH zolvex_program_from_bin /zolvex/${CMAKE_INSTALL_BINDIR} /zolvex/${ZOLVEX_INSTALL_PROGRAM_DIR})
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK \"${zolvex_program_from_bin}/zolvex-cli\" \"\${bin}/zolvex-cli\" SYMBOLIC)
  message(STATUS \"Installing: \${bin}/zolvex-cli\")
")

if(TARGET zolvex)
  set(ZOLVEX_PROGRAM_DIR_FROM_BIN ${zolvex_program_from_bin})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/desktop/zolvex-launcher.sh.in ${CMAKE_BINARY_DIR}/install/zolvex @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/install/zolvex DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The entry names the launcher by its full path, so it works whether or not <prefix>/bin is on PATH;
  # the prefix is the one given to cmake --install.
  install(CODE "
    set(ZOLVEX_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zolvex\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/desktop/zolvex.desktop.in\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/zolvex.desktop\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/zolvex.desktop\")
  ")
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icon/102/${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME zolvex.png)
  endforeach()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/zolvex-mime.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME zolvex.xml)

  # Straight installs refresh the desktop's caches; a staged one (DESTDIR) leaves that to the package.
  install(CODE "
    if(NOT \"\$ENV{DESTDIR}\")
      set(share \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
      find_program(zolvex_update_mime update-mime-database)
      find_program(zolvex_update_desktop update-desktop-database)
      find_program(zolvex_update_icons gtk-update-icon-cache)
      if(zolvex_update_mime)
        execute_process(COMMAND \"\${zolvex_update_mime}\" \"\${share}/mime\" RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
      endif()
      if(zolvex_update_desktop)
        execute_process(COMMAND \"\${zolvex_update_desktop}\" -q \"\${share}/applications\" RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
      endif()
      if(zolvex_update_icons)
        execute_process(COMMAND \"\${zolvex_update_icons}\" -q -t \"\${share}/icons/hicolor\" RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
      endif()
    endif()
  ")
endif()
