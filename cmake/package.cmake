# The Debian package: `cpack -G DEB` in the build directory makes cvfbedit_VERSION_ARCH.deb from
# the install rules of cmake/install.cmake, with the version of the project.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cvfbedit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The cvfbedit developers")
set(CPACK_PACKAGE_CONTACT "The cvfbedit developers <cvfbedit@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file area editor for Corvane BBS")
set(CPACK_PACKAGE_INSTALL_DIRECTORY cvfbedit)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The extended description, below the summary line: CPack starts each of its lines with a space
# in the control file; a line of only "." is an empty line there.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The sysop's tool for the file areas of a Corvane bulletin board system. It
works on the board's own binary files byte for byte and can run beside the
live board.
.
The full-screen 80 x 25 editor chooses the working area, edits the one-line
and extended descriptions, adds files and takes them offline. The batch
commands do the same from cron and scripts: they list the areas and their
files, add files, pack file bases, take files offline, import descriptions
from the FILE_ID.DIZ inside each archive, find duplicates, search every area
and publish file lists, with text or JSON output and a dry run.")

include(CPack)

if(CV_TESTS)
  set(cv_pkg_tests ${CMAKE_SOURCE_DIR}/tests/packaging)
  add_test(NAME packaging.install
    COMMAND bash ${cv_pkg_tests}/install_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  add_test(NAME packaging.deb
    COMMAND bash ${cv_pkg_tests}/deb_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  add_test(NAME packaging.manual_lint
    COMMAND bash ${cv_pkg_tests}/manual_lint_test.sh ${CMAKE_BINARY_DIR}/cvfbedit.1)
  add_test(NAME packaging.completion
    COMMAND bash ${cv_pkg_tests}/completion_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  add_test(NAME packaging.help_manual_agreement
    COMMAND bash ${cv_pkg_tests}/help_manual_test.sh $<TARGET_FILE:cvfbedit>
            ${CMAKE_BINARY_DIR}/cvfbedit.1 ${CMAKE_SOURCE_DIR}/completion/cvfbedit)
  add_test(NAME packaging.examples
    COMMAND bash ${cv_pkg_tests}/examples_test.sh ${CMAKE_BINARY_DIR} $<TARGET_FILE:make_sample_board>
            ${CMAKE_SOURCE_DIR})
  add_test(NAME packaging.systemd_verify
    COMMAND bash ${cv_pkg_tests}/systemd_verify_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(packaging.examples packaging.systemd_verify PROPERTIES
    ENVIRONMENT TMPDIR=${CMAKE_BINARY_DIR}/packaging-tmp SKIP_RETURN_CODE 77)
  # Their scratch directories stay in the build tree, out of the way of tests that watch /tmp.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging-tmp)
  set_tests_properties(packaging.install packaging.deb packaging.manual_lint packaging.completion
    packaging.help_manual_agreement PROPERTIES ENVIRONMENT TMPDIR=${CMAKE_BINARY_DIR}/packaging-tmp)
  set_tests_properties(packaging.install packaging.deb packaging.manual_lint packaging.completion
    PROPERTIES SKIP_RETURN_CODE 77)
  # cpack and lintian keep every core busy for seconds: alone, they leave the end-to-end tests'
  # terminals the time they wait for.
  set_tests_properties(packaging.deb PROPERTIES RUN_SERIAL TRUE)
endif()
