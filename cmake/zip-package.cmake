# CPack's External generator: the staged files into the release ZIP, by
# zip-package.py, so that the same files make the same bytes.
file(GLOB_RECURSE readme "${CPACK_TEMPORARY_DIRECTORY}/*README.md")
list(GET readme 0 readme)
get_filename_component(staged "${readme}" DIRECTORY)
set(zip "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.zip")
execute_process(COMMAND "${CPACK_REGVALUES_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/zip-package.py"
  "${staged}" "${CPACK_PACKAGE_FILE_NAME}" "${zip}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zip-package.py failed: ${status}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${zip}")
