# What `cmake --install` puts where.
#
# Linux:  bin/quillvane-macos and bin/QuillvaneMac side by side (the app looks
#         for the engine beside its own program first), the stand-ins of the
#         macOS tools (platform/linux-tools), a desktop entry and the icon.
# macOS:  QuillvaneMac.app with the engine in Contents/MacOS, beside the app's
#         program, where the app looks for it first.
# Both:   THIRD_PARTY_NOTICES: the licences of the lists the engine embeds
#         ask for their notices to ship with the program.
include(GNUInstallDirs)

set(_qv_app_id com.quillvane.QuillvaneMac)
set(_qv_packaging ${PROJECT_SOURCE_DIR}/macos-app/packaging)

if(APPLE)
  if(TARGET QuillvaneMac)
    set_target_properties(QuillvaneMac PROPERTIES
      MACOSX_BUNDLE TRUE
      MACOSX_BUNDLE_INFO_PLIST ${_qv_packaging}/macos/Info.plist.in
      MACOSX_BUNDLE_GUI_IDENTIFIER ${_qv_app_id}
      MACOSX_BUNDLE_BUNDLE_NAME Quillvane
      MACOSX_BUNDLE_BUNDLE_VERSION ${PROJECT_VERSION}
      MACOSX_BUNDLE_SHORT_VERSION_STRING ${PROJECT_VERSION})
    # The bundle in the build tree carries the engine too, so a build runs as
    # installed.
    add_dependencies(QuillvaneMac quillvane-macos)
    add_custom_command(TARGET QuillvaneMac POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quillvane-macos> $<TARGET_FILE_DIR:QuillvaneMac>/
      VERBATIM)
    install(TARGETS QuillvaneMac BUNDLE DESTINATION .)
    install(TARGETS quillvane-macos RUNTIME DESTINATION QuillvaneMac.app/Contents/MacOS)
    install(FILES ${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES DESTINATION QuillvaneMac.app/Contents/Resources)
    # Copies the Qt frameworks and plug-ins the app uses into the bundle.
    if(COMMAND qt_generate_deploy_app_script)
      qt_generate_deploy_app_script(TARGET QuillvaneMac OUTPUT_SCRIPT _qv_deploy_script
        NO_UNSUPPORTED_PLATFORM_ERROR)
      install(SCRIPT ${_qv_deploy_script})
    endif()
  else()
    install(TARGETS quillvane-macos RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillvane)
  return()
endif()

install(TARGETS quillvane-macos RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillvane)

if(TARGET QuillvaneMac)
  install(TARGETS QuillvaneMac RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The full path: the app finds the engine beside the program it was started
  # as, and a bare name would leave it only the fixed places to look.
  set(QV_APP_EXEC "${CMAKE_INSTALL_FULL_BINDIR}/QuillvaneMac")
  configure_file(${_qv_packaging}/linux/${_qv_app_id}.desktop.in
                 ${PROJECT_BINARY_DIR}/packaging/${_qv_app_id}.desktop @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/${_qv_app_id}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_qv_packaging}/linux/${_qv_app_id}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
# The stand-ins of the macOS tools: platform/linux-tools/CMakeLists.txt.

if(QV_BUILD_TESTS)
  cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${QV_LINUX_TOOLS_DIR}" NORMALIZE _qv_tools_in_build)
  set(_qv_app_built 0)
  if(TARGET QuillvaneMac)
    set(_qv_app_built 1)
  endif()
  add_test(NAME install_layout_test
    COMMAND ${PROJECT_SOURCE_DIR}/testing/install/install_layout_test.sh ${PROJECT_BINARY_DIR}
      ${CMAKE_INSTALL_PREFIX} ${QV_LINUX_TOOLS_DIR} $<BOOL:${_qv_tools_in_build}> ${_qv_app_built})
  set_tests_properties(install_layout_test PROPERTIES LABELS unit TIMEOUT 120)
endif()
