# Installing the programs and their files, and the Debian package.
#
#   bin/                              kelmo vostix framlet pdp11sim
#   share/kelmo/                      device.db, the transfer program and its
#                                     disk driver part
#                                     (kelmo carries its words built in; the
#                                     source and listing are for the user)
#   share/man/man1/                   the four manual pages
#   share/bash-completion/completions the completion, under each name
#   share/doc/kelmo/                  README.md, docs/, data/transfer.md
#
# KELMO_DEB=ON (make deb) adds what a Debian package carries besides:
# the copyright file and the changelog.

# The manual pages: each program's --help and its hand-written part
# (dist/man/NAME.1.in), so the options on the page are the program's own.
set(KELMO_PROGRAMS kelmo vostix framlet pdp11sim)
set(KELMO_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(man_pages "")
foreach(p IN LISTS KELMO_PROGRAMS)
  set(drop "")
  if(p STREQUAL "kelmo")
    set(drop "^console.ini is read")  # the files found on this machine
  endif()
  add_custom_command(
    OUTPUT ${KELMO_MAN_DIR}/${p}.1 ${KELMO_MAN_DIR}/${p}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELMO_MAN_DIR}
    COMMAND sh ${CMAKE_SOURCE_DIR}/dist/mkman.sh $<TARGET_FILE:${p}>
            ${CMAKE_SOURCE_DIR}/dist/man/${p}.1.in ${KELMO_MAN_DIR}/${p}.1 "${drop}"
    COMMAND gzip -9nkf ${KELMO_MAN_DIR}/${p}.1
    DEPENDS ${p} ${CMAKE_SOURCE_DIR}/dist/mkman.sh ${CMAKE_SOURCE_DIR}/dist/man/${p}.1.in
    VERBATIM)
  list(APPEND man_pages ${KELMO_MAN_DIR}/${p}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})

install(TARGETS ${KELMO_PROGRAMS} RUNTIME DESTINATION bin)
install(FILES data/device.db data/xfer.mac data/xfer.lst data/xdisk.mac data/xdisk.lst
        DESTINATION share/kelmo)
install(FILES ${man_pages} DESTINATION share/man/man1)
foreach(p IN LISTS KELMO_PROGRAMS)
  install(FILES dist/completion/kelmo.bash DESTINATION share/bash-completion/completions
          RENAME ${p})
endforeach()
install(FILES README.md DESTINATION share/doc/kelmo)
file(GLOB kelmo_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${kelmo_docs} DESTINATION share/doc/kelmo/docs)
install(FILES data/transfer.md DESTINATION share/doc/kelmo/data)

option(KELMO_DEB "Add the Debian package's own files (make deb)" OFF)
if(KELMO_DEB)
  set(KELMO_DEB_VERSION "0~beta2" CACHE STRING "The package version (the programs say Beta 2)")
  set(KELMO_MAINTAINER "kelmo developers <kelmo-developers@users.noreply.example.org>"
      CACHE STRING "The package's Maintainer field")
  # The changelog in Debian's format, dated by the last commit.
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%aD
                  OUTPUT_VARIABLE deb_date OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(deb_date STREQUAL "")
    string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  endif()
  configure_file(dist/debian/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/deb/changelog.gz
                     COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/deb/changelog
                     DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog VERBATIM)
  add_custom_target(deb_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/deb/changelog.gz)
  install(FILES dist/debian/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
          DESTINATION share/doc/kelmo)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kelmo)
  set(CPACK_PACKAGE_VERSION ${KELMO_DEB_VERSION})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_PACKAGE_CONTACT ${KELMO_MAINTAINER})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console terminal and tools for DEC PDP-11 computers")
  set(CPACK_PACKAGE_DESCRIPTION
      "kelmo drives a PDP-11's console ODT over a serial line (a USB serial
adapter, TCP or a pseudo-terminal): registers, memory dumps and
disassembly, uploads, probes of the address space and the I/O page, boot
ROM dumps, logs, and a transfer program that moves memory at the line's
byte rate.  vostix disassembles octal dumps, framlet turns MACRO-11
listings and paper tapes into upload files, and pdp11sim serves a
simulated PDP-11 for practice.")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, man-db")
  set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
  include(CPack)
endif()
