# quillory_windows_resources(target description): gives a Windows program its version resource
# and an application manifest that asks to run as the invoking user, so that Windows never
# offers to elevate it (installer detection would, for a program named "setup").
set(QUILLORY_RESOURCE_TEMPLATES "${CMAKE_CURRENT_LIST_DIR}")

function(quillory_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(QUILLORY_PROGRAM "${target}")
  set(QUILLORY_DESCRIPTION "${description}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources")
  set(QUILLORY_MANIFEST_FILE "${dir}/${target}.manifest")
  configure_file("${QUILLORY_RESOURCE_TEMPLATES}/program.manifest.in" "${QUILLORY_MANIFEST_FILE}"
                 @ONLY)
  configure_file("${QUILLORY_RESOURCE_TEMPLATES}/program.rc.in" "${dir}/${target}.rc" @ONLY)
  set_source_files_properties("${dir}/${target}.rc" PROPERTIES
                              OBJECT_DEPENDS "${QUILLORY_MANIFEST_FILE}")
  target_sources(${target} PRIVATE "${dir}/${target}.rc")
endfunction()
