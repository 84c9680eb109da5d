# Manual pages, version information and the packages: a .deb on Linux
# (cpack), a zip (cpack) and an MSI (wixl) from the Windows cross build.
# Included at the end of the top-level CMakeLists.txt, after every install
# rule. scripts/package builds them all into build/*/packages.

set(STARMAP_VENDOR "The starmap-merge developers")
set(STARMAP_COPYRIGHT "Copyright (C) 2026 The starmap-merge developers")
set(STARMAP_SUMMARY "merges star-map labels and guide comments into record stores")
# The day this version was released: the manual pages and the Debian
# changelog show it. Set it with the version in project().
set(STARMAP_RELEASE_DATE 2026-12-22)
set(CPACK_PACKAGE_CONTACT "The starmap-merge developers <starmap-merge@example.org>")
set(STARMAP_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packages)

find_program(STARMAP_MANDOC mandoc)

# The manual pages: roff sources in man/, the version filled in.
set(STARMAP_MAN_PAGES starmap-merge starmap-files)
foreach(page IN LISTS STARMAP_MAN_PAGES)
  configure_file(man/${page}.1.in man/${page}.1 @ONLY)
endforeach()

if(STARMAP_BUILD_TESTS AND STARMAP_MANDOC)
  foreach(page IN LISTS STARMAP_MAN_PAGES)
    # mandoc's lint fails on any message down to style hints.
    add_test(NAME man_page_lint.${page}
             COMMAND ${STARMAP_MANDOC} -Tlint -Wstyle
                     ${CMAKE_BINARY_DIR}/man/${page}.1)
    add_test(NAME man_page_text.${page}
             COMMAND ${CMAKE_COMMAND} -DMANDOC=${STARMAP_MANDOC}
                     -DPAGE=${CMAKE_BINARY_DIR}/man/${page}.1
                     -P ${CMAKE_SOURCE_DIR}/packaging/check_man_text.cmake)
  endforeach()
endif()

if(NOT WIN32)
  # Debian keeps manual pages and changelogs compressed; man reads them so
  # on every Linux system.
  find_program(STARMAP_GZIP gzip REQUIRED)
  foreach(page IN LISTS STARMAP_MAN_PAGES)
    execute_process(COMMAND ${STARMAP_GZIP} -9n -c ${CMAKE_BINARY_DIR}/man/${page}.1
                    OUTPUT_FILE ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                    COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz
            DESTINATION share/man/man1)
  endforeach()
  # The changes for users in CHANGELOG.md; the Debian changelog, which
  # Debian's tools read, only points there.
  execute_process(COMMAND date -u -R -d "${STARMAP_RELEASE_DATE} 12:00"
                  OUTPUT_VARIABLE STARMAP_RELEASE_DATE_RFC2822
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  configure_file(packaging/changelog.in changelog @ONLY)
  foreach(source ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_BINARY_DIR}/changelog)
    get_filename_component(name ${source} NAME)
    execute_process(COMMAND ${STARMAP_GZIP} -9n -c ${source}
                    OUTPUT_FILE ${CMAKE_BINARY_DIR}/${name}.gz
                    COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND docs ${CMAKE_BINARY_DIR}/${name}.gz)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS CHANGELOG.md)
  install(FILES README.md packaging/copyright ${docs}
          DESTINATION share/doc/starmap-merge)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from dpkg-shlibdeps: libc and the C++ runtime.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_PACKAGE_DESCRIPTION "starmap-merge merges an inbox of new star-map labels and guide comments
into two binary record stores and leaves three text logs. It saves a store
only as a whole (temporary file and rename) and refuses a damaged one.
.
starmap-files dumps the stores and the inbox as text, packs them back from
text, and checks whether a working directory is ready for a run.")
else()
  # Version information and manifest in both .exe files.
  enable_language(RC)
  configure_file(packaging/starmap.manifest.in starmap.manifest @ONLY)
  set(STARMAP_MANIFEST ${CMAKE_BINARY_DIR}/starmap.manifest)
  if(MSVC)
    # MSVC's linker makes a manifest of its own and merges the one given
    # as a source into it.
    set(STARMAP_RC_MANIFEST "")
  else()
    # Resource type 24 is RT_MANIFEST; id 1 the manifest of a process.
    set(STARMAP_RC_MANIFEST "1 24 \"${STARMAP_MANIFEST}\"")
  endif()
  foreach(program starmap-merge starmap-files)
    set(STARMAP_RC_NAME ${program})
    if(program STREQUAL "starmap-merge")
      set(STARMAP_RC_DESCRIPTION "starmap-merge: merges new labels and comments into the stores")
    else()
      set(STARMAP_RC_DESCRIPTION "starmap-files: shows, checks and makes the files of starmap-merge")
    endif()
    configure_file(packaging/version.rc.in ${program}.rc @ONLY)
    target_sources(${program} PRIVATE ${CMAKE_BINARY_DIR}/${program}.rc)
    if(MSVC)
      target_sources(${program} PRIVATE ${STARMAP_MANIFEST})
    endif()
    set_property(SOURCE ${CMAKE_BINARY_DIR}/${program}.rc APPEND PROPERTY
                 OBJECT_DEPENDS ${STARMAP_MANIFEST})
  endforeach()

  if(STARMAP_BUILD_TESTS AND CMAKE_RC_COMPILER MATCHES "windres")
    # The version resource and manifest as the .exe files hold them, dumped
    # by the toolchain's windres (MinGW; MSVC's rc cannot read an .exe).
    foreach(program starmap-merge starmap-files)
      add_test(NAME version_resource.${program}
               COMMAND ${CMAKE_COMMAND} -DWINDRES=${CMAKE_RC_COMPILER}
                       -DEXE=$<TARGET_FILE:${program}> -DNAME=${program}
                       -DVERSION=${PROJECT_VERSION}
                       -P ${CMAKE_SOURCE_DIR}/packaging/check_version_resource.cmake)
    endforeach()
    # Reads a console window's text for scripts/console-check.
    add_executable(console_probe tests/console/console_probe.cpp)
  endif()

  # The texts for Windows users, with CR LF line ends.
  set(STARMAP_TEXT_DIR ${CMAKE_BINARY_DIR}/texts)
  set(texts)
  foreach(source README.md CHANGELOG.md)
    string(REGEX REPLACE "\\.md$" ".txt" text ${source})
    add_custom_command(OUTPUT ${STARMAP_TEXT_DIR}/${text}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/${source}
              -DOUTPUT=${STARMAP_TEXT_DIR}/${text}
              -P ${CMAKE_SOURCE_DIR}/packaging/windows_text.cmake
      DEPENDS ${source} packaging/windows_text.cmake VERBATIM)
    list(APPEND texts ${STARMAP_TEXT_DIR}/${text})
  endforeach()
  if(STARMAP_MANDOC)
    foreach(page IN LISTS STARMAP_MAN_PAGES)
      add_custom_command(OUTPUT ${STARMAP_TEXT_DIR}/${page}.txt
        COMMAND ${CMAKE_COMMAND} -DMANDOC=${STARMAP_MANDOC}
                -DINPUT=${CMAKE_BINARY_DIR}/man/${page}.1
                -DOUTPUT=${STARMAP_TEXT_DIR}/${page}.txt
                -P ${CMAKE_SOURCE_DIR}/packaging/windows_text.cmake
        DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 packaging/windows_text.cmake
        VERBATIM)
      list(APPEND texts ${STARMAP_TEXT_DIR}/${page}.txt)
    endforeach()
  endif()
  add_custom_target(windows-texts ALL DEPENDS ${texts})
  install(FILES ${texts} DESTINATION ${STARMAP_INSTALL_BINDIR})

  # The example working directory with its own starmap-merge.exe, so that
  # a double click on it inside the example runs the tool there.
  install(DIRECTORY examples/workdir/ DESTINATION example)
  install(TARGETS starmap-merge RUNTIME DESTINATION example)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

  # The MSI, from wixl. wixl has no Environment element: msibuild (same
  # package) adds the PATH entry, removed again on uninstall, and the two
  # standard actions that write and remove it.
  find_program(STARMAP_WIXL wixl)
  find_program(STARMAP_MSIBUILD msibuild)
  if(STARMAP_WIXL AND STARMAP_MSIBUILD AND STARMAP_MANDOC)
    configure_file(packaging/starmap-merge.wxs.in starmap-merge.wxs @ONLY)
    set(msi ${STARMAP_PACKAGE_DIR}/starmap-merge-${PROJECT_VERSION}-win64.msi)
    add_custom_target(msi
      COMMAND ${CMAKE_COMMAND} -E make_directory ${STARMAP_PACKAGE_DIR}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${msi} msi-root
      COMMAND ${CMAKE_COMMAND} --install . --prefix msi-root --strip
      COMMAND ${STARMAP_WIXL} -a x64 -o ${msi} starmap-merge.wxs
      COMMAND ${STARMAP_MSIBUILD} ${msi}
        -q "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)"
        -q "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) VALUES ('Path', '=-*PATH', '[~];[INSTALLDIR]', 'Programs')"
        -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
        -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
      DEPENDS starmap-merge starmap-files windows-texts
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
      VERBATIM)
  endif()
endif()

set(CPACK_PACKAGE_NAME starmap-merge)
set(CPACK_PACKAGE_VENDOR "${STARMAP_VENDOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${STARMAP_SUMMARY}")
set(CPACK_PACKAGE_DIRECTORY ${STARMAP_PACKAGE_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
