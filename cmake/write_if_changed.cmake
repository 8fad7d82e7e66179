# zv_write_if_changed(<file> <content>): writes the file only when its content
# differs, so generated sources do not make everything that uses them rebuild.
function(zv_write_if_changed file content)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${file}" "${content}")
  endif()
endfunction()
