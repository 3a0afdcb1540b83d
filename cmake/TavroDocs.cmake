# The documentation checks: README.md and the docs/ pages, their links,
# anchors, code spans and lengths (cmake/check_docs.py, the test
# docs_check), and that check against the faults of small trees it makes
# (cmake/check_docs_test.py, the test docs_check_faults). Both read the
# source tree and git's list of it alone, so every build runs them.
add_test(NAME docs_check
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_docs.py --source ${PROJECT_SOURCE_DIR})
add_test(NAME docs_check_faults COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_docs_test.py)
