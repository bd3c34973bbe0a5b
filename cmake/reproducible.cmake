# Programs whose bytes depend only on the sources and the tools, never on when or where they were
# built: two builds of one commit must give the same files, so that anyone can check a release.

# Archives without the members' times, owners and modes.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

# The PE header's time stamp field stays zero.
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Released programs name no build folder (in __FILE__ or anywhere else) and carry no symbols.
# Left out of the other builds, whose sanitizer reports and debuggers want full paths.
if(QUILLORY_RELEASE)
  add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
  add_link_options(-s)
endif()
