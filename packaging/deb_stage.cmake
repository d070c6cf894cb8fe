# Run by cpack on the staged files, before it makes the Debian package:
# the documentation Debian asks for and binaries stripped as Debian strips
# them. The variables come from CPackConfig.cmake (see CMakeLists.txt).
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_VELLORA_DOC_DIR}")

# The copyright file holds the licence, so LICENSE is not shipped twice.
file(REMOVE "${doc}/LICENSE")
file(COPY ${CPACK_VELLORA_DEBIAN_DOCS} DESTINATION "${doc}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The install has stripped the symbols already; the compiler's notes go too.
foreach(program IN LISTS CPACK_VELLORA_PROGRAMS)
  execute_process(
    COMMAND "${CPACK_VELLORA_STRIP}" --remove-section=.comment --remove-section=.note
      "${root}/${program}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot strip ${root}/${program}")
  endif()
endforeach()
