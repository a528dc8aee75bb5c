# Run by cmake --install before the files go in: each folder that they go
# into (autofile_install_folders, under the prefix unless absolute, below
# DESTDIR) and each missing one above it is made here, one by one, and
# given 0755, whatever the umask that the folders made by the install
# itself would take. Folders that exist are left as they are.
foreach(folder IN LISTS autofile_install_folders)
  if(IS_ABSOLUTE "${folder}")
    set(path "$ENV{DESTDIR}${folder}")
  else()
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  set(missing "")
  while(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    list(PREPEND missing "${path}")
    get_filename_component(path "${path}" DIRECTORY)
  endwhile()
  foreach(path IN LISTS missing)
    file(MAKE_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  endforeach()
endforeach()
