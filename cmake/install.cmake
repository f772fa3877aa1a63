# What `cmake --install` puts where. The .deb (cmake/package.cmake) is made from exactly this
# install, so the two file lists are one.
include(GNUInstallDirs)

# Built as Debian builds its packages (dpkg-buildflags): fortified libc calls where the code is
# optimised, and a read-only global offset table. The sanitizer and fuzz builds stay as they are.
# Fortified headers mark more libc calls warn_unused_result, which a cast to void does not
# silence, so that warning is off here; the sanitizer build, unfortified, still reports every
# ignored [[nodiscard]] result.
if(NOT CV_SANITIZE AND NOT CV_FUZZ)
  get_property(cv_targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${cv_targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
      target_compile_options(${target} PRIVATE
        $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -Wno-unused-result>)
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
    endif()
  endforeach()
endif()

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
# A stripped install (`--strip`, and the package) also drops the compiler's notes, as dh_strip
# does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/cvfbedit\")
  endif()")
install(FILES ${CMAKE_BINARY_DIR}/cvfbedit.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/completion/cvfbedit
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
# The copyright file holds the licence text in full, so no second licence file goes beside it.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
              ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CV_DOC_DIR})
# The JSON Schemas of the commands' --json documents, for scripts to validate against.
file(GLOB cv_schemas CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/schema/*.schema.json)
install(FILES ${cv_schemas} DESTINATION ${CV_DOC_DIR}/schema)
# The cron and systemd examples name the program where this install puts it: they are made from
# their templates when installing, from the prefix of that install (/usr for the package,
# /usr/local or --prefix for `cmake --install`), so that they run as they are shipped.
install(FILES ${CMAKE_SOURCE_DIR}/examples/cvfbedit-pack.timer DESTINATION ${CV_DOC_DIR}/examples)
# Each install configures its examples in a folder of its own (named by its DESTDIR and prefix),
# so that installs to other prefixes from one build tree, at the same time, never share a file.
install(CODE "
  set(CV_EXAMPLE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  string(MD5 cv_install_key \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
  set(cv_examples_dir \"${CMAKE_BINARY_DIR}/examples/\${cv_install_key}\")
  foreach(example cvfbedit.crontab cvfbedit-pack.service cvfbedit-watch@.service)
    configure_file(\"${CMAKE_SOURCE_DIR}/examples/\${example}.in\"
                   \"\${cv_examples_dir}/\${example}\" @ONLY)
    file(INSTALL \"\${cv_examples_dir}/\${example}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CV_DOC_DIR}/examples\")
  endforeach()")
