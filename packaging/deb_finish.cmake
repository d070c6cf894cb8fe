# Run by cpack on each Debian package it has made: sets Installed-Size as
# dpkg-gencontrol counts it. cpack adds the size of a symbolic link's target
# (bin/vellora-utility counts the utilities program twice) and 4 KiB for
# each directory; dpkg counts a link by its own length and a directory as
# 1 KiB.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${deb}")
  endif()

  set(bytes 1024)  # the top directory
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    if(IS_SYMLINK "${tree}/${entry}")
      file(READ_SYMLINK "${tree}/${entry}" target)
      string(LENGTH "${target}" size)
    elseif(IS_DIRECTORY "${tree}/${entry}")
      set(size 1024)
    else()
      file(SIZE "${tree}/${entry}" size)
    endif()
    math(EXPR bytes "${bytes} + ${size}")
  endforeach()
  math(EXPR kib "(${bytes} + 1023) / 1024")

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+" "\nInstalled-Size: ${kib}" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot pack ${deb} again")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
