# The version header, and what `cmake --install` puts where. The .deb (cmake/package.cmake) is
# made from exactly this install, so the two file lists are one.
include(GNUInstallDirs)

configure_file(${CMAKE_SOURCE_DIR}/src/app/version.h.in ${CMAKE_BINARY_DIR}/generated/app/version.h
               @ONLY)
target_include_directories(cv_app PUBLIC ${CMAKE_BINARY_DIR}/generated)

# Debian wants manuals and changelogs compressed, without a time stamp in the gzip header so that
# two builds of the same source give the same bytes.
find_program(CV_GZIP gzip REQUIRED)
function(cv_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CV_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
# The manual names the version in its title line.
configure_file(${CMAKE_SOURCE_DIR}/doc/cvfbedit.1 ${CMAKE_BINARY_DIR}/cvfbedit.1 @ONLY)
cv_gzip(${CMAKE_BINARY_DIR}/cvfbedit.1 ${CMAKE_BINARY_DIR}/cvfbedit.1.gz)
cv_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_target(cv_compressed_docs ALL
  DEPENDS ${CMAKE_BINARY_DIR}/cvfbedit.1.gz ${CMAKE_BINARY_DIR}/changelog.gz)

set(CV_DOC_DIR ${CMAKE_INSTALL_DOCDIR})
install(TARGETS cvfbedit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/cvfbedit.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/completion/cvfbedit
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
# The copyright file holds the licence text in full, so no second licence file goes beside it.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CV_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/cvfbedit.crontab
              ${CMAKE_SOURCE_DIR}/examples/cvfbedit-pack.service
              ${CMAKE_SOURCE_DIR}/examples/cvfbedit-pack.timer
        DESTINATION ${CV_DOC_DIR}/examples)
