# cmake -DFROM=<folder> -DTO=<folder> -P link_files.cmake
# Puts every file below FROM at the same place below TO as a hard link, or
# as a copy where the two folders' file systems cannot share one. The
# Windows test programs each need the same libraries, fonts and time zones
# beside them, and one copy of each on the disk serves them all.
file(GLOB_RECURSE files RELATIVE "${FROM}" "${FROM}/*")
foreach(name IN LISTS files)
  set(target "${TO}/${name}")
  if(EXISTS "${target}" AND NOT IS_DIRECTORY "${target}")
    file(REMOVE "${target}")
  endif()
  get_filename_component(folder "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(CREATE_LINK "${FROM}/${name}" "${target}" COPY_ON_ERROR)
endforeach()
