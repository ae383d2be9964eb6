# What the packages hold besides the program, and the packages themselves: a
# .zip on Windows (reljoiner.exe, README.txt, LICENSE.txt and the examples,
# all text in the Windows form) and a Debian .deb elsewhere (the program,
# its manual page, the changelog, the copyright file, the README and the
# examples), made by `cpack` in a build folder. Every version and date comes
# from project() and RELJOINER_RELEASE_EPOCH in CMakeLists.txt.

# The release's date, in the forms the manual page and the changelog want.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${RELJOINER_RELEASE_EPOCH})
string(TIMESTAMP RELJOINER_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP RELJOINER_RELEASE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

set(package_dir ${CMAKE_BINARY_DIR}/package)
if(WIN32)
  # Text as a Windows user opens it: "\r\n" line breaks; the examples'
  # expected outputs are then what reljoiner.exe writes, byte for byte.
  file(GLOB example_files RELATIVE ${PROJECT_SOURCE_DIR}/examples
       ${PROJECT_SOURCE_DIR}/examples/*.txt ${PROJECT_SOURCE_DIR}/examples/*.expected)
  set(windows_text
      "README.md=README.txt" "LICENSE=LICENSE.txt")
  foreach(f IN LISTS example_files)
    list(APPEND windows_text "examples/${f}=examples/${f}")
  endforeach()
  set(windows_outputs)
  foreach(pair IN LISTS windows_text)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    # The README opens with how to use the program on Windows.
    set(first)
    if(to STREQUAL "README.txt")
      set(first ${PROJECT_SOURCE_DIR}/packaging/windows/README-first.txt)
    endif()
    add_custom_command(OUTPUT ${package_dir}/${to}
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${from} -DOUT=${package_dir}/${to}
              -DFIRST=${first} -P ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${from} ${first} ${PROJECT_SOURCE_DIR}/cmake/crlf.cmake
      COMMENT "Windows text: ${to}" VERBATIM)
    list(APPEND windows_outputs ${package_dir}/${to})
  endforeach()
  add_custom_target(reljoiner_package_files ALL DEPENDS ${windows_outputs})
  install(FILES ${package_dir}/README.txt ${package_dir}/LICENSE.txt DESTINATION .)
  install(DIRECTORY ${package_dir}/examples/ DESTINATION examples)
else()
  # The manual page and the changelog, compressed as Debian wants them: at
  # the highest level, with no name or time stamp inside.
  find_program(GZIP gzip REQUIRED)
  configure_file(packaging/reljoiner.1.in ${package_dir}/reljoiner.1 @ONLY)
  configure_file(packaging/debian/changelog.in ${package_dir}/changelog @ONLY)
  foreach(f reljoiner.1 changelog)
    add_custom_command(OUTPUT ${package_dir}/${f}.gz
      COMMAND ${GZIP} -9nf -k ${package_dir}/${f}
      DEPENDS ${package_dir}/${f}
      COMMENT "Compressing ${f}" VERBATIM)
  endforeach()
  add_custom_target(reljoiner_package_files ALL
    DEPENDS ${package_dir}/reljoiner.1.gz ${package_dir}/changelog.gz)
  install(FILES ${package_dir}/reljoiner.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${package_dir}/changelog.gz packaging/debian/copyright README.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

set(CPACK_PACKAGE_NAME reljoiner)
set(CPACK_PACKAGE_VENDOR "reljoiner developers")
set(CPACK_PACKAGE_CONTACT "reljoiner maintainers <maintainers@users.noreply.c-seed-3293fb74.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fold relations from a text file by natural join")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The dependencies with the least versions the binary needs, from the
  # libraries it links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The extended description; CPack puts the summary above it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "reljoiner reads a query and a list of relations (tables of text cells) from
a text file, joins the relations left to right by natural join, each time on
all columns whose names are equal, and writes the input followed by the
joined relation to an output file.
.
It maps its input once and reads cells in place, joins through a hash table
of the right table's keys and streams the last join into the output file, so
it handles millions of rows in a fraction of a second.")
endif()
include(CPack)
