# What `cmake --install` puts where, and the packages CPack makes of it (scripts/package):
#   Linux:   the programs (chunkveil, chunkveil-reveal, chunkveil-batch) in bin/, their manual
#            pages (gzipped) in share/man/man1/, the bash completions in
#            share/bash-completion/completions/ and the licence as
#            share/doc/chunkveil/copyright; CPack makes the Debian package
#            chunkveil_<version>_<arch>.deb of it.
#   Windows: the .exe files, README.txt (the short user README packaging/README-windows.txt.in)
#            and LICENSE.txt side by side in one folder; CPack makes the zip
#            chunkveil-<version>-windows-x86_64.zip of it.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME chunkveil)
set(CPACK_PACKAGE_VENDOR "The chunkveil authors")
set(CPACK_PACKAGE_CONTACT "The chunkveil authors <chunkveil@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hide a flag in the chunks of a PNG image")

# Installs `source` gzipped (gzip -9n: no name or time stamp, so the same bytes every build) as
# `destination`/`name`; the gzipped file is made in the current binary folder by the build.
function(chunkveil_gzip source destination name)
  set(gzipped ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${gzipped}
    COMMAND gzip -9n -c ${source} > ${gzipped}
    DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER "gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${gzipped})
  install(FILES ${gzipped} DESTINATION ${destination})
endfunction()

if(WIN32)
  set(CHUNKVEIL_INSTALL_BINDIR .)
  # The zip's short user README, with the version filled in and Windows line ends (CR LF).
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt.in README.txt @ONLY
    NEWLINE_STYLE WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  set(CHUNKVEIL_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  # Debian's place for the licence; the same name serves any other Linux install.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  # Debian Policy 12.7: a package carries its change log; the project's one entry per release.
  string(TIMESTAMP CHUNKVEIL_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in changelog @ONLY)
  chunkveil_gzip(${PROJECT_BINARY_DIR}/changelog ${CMAKE_INSTALL_DOCDIR} changelog.gz)
endif()

set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_SOURCE_DIR}/build/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x86_64)
else()
  # lintian (Debian 12) reports no error or warning for the package; its informational tags
  # (lintian -I) are left as they are, for these reasons:
  #   hardening-no-fortify-functions, hardening-no-bindnow: the programs are built with the
  #     project's own flags, not Debian's dpkg-buildflags (-D_FORTIFY_SOURCE, -z now);
  #   binary-has-unneeded-section .comment: CPack strips symbols, not the compiler's note.
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies as dpkg-shlibdeps finds them (libc6, and zlib1g for
  # chunkveil-reveal --restore: the C++ runtime is linked in).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The long description under the summary (CPack puts in the summary and indents the lines).
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "chunkveil hides a text, the flag, in private ancillary chunks of a copy of a
PNG image, shuffled together with the image's own chunks, and so turns the
image into a puzzle. chunkveil-reveal reads the flag back, which proves that
the puzzle is solvable, lists the chunks of a PNG file and puts the shuffled
image back together. chunkveil-batch writes one copy of an image per team,
each with the team's own flag, and a manifest of them.")
endif()

include(CPack)
