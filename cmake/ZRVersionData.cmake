# zr_add_version_data(<target> <major.minor.patch.tweak>): stores the four version fields in the
# module file itself, where GetFileVersionInfoW finds them.
function(zr_add_version_data target version)
  if(ZR_WINDOWS)
    # A VERSIONINFO resource, compiled by windres into an object that is linked into the module.
    string(REPLACE "." ";" ZR_VER_LIST "${version}")
    list(LENGTH ZR_VER_LIST count)
    if(count GREATER 4)
      message(FATAL_ERROR "zr_add_version_data: '${version}' has more than four fields")
    endif()
    while(count LESS 4)
      list(APPEND ZR_VER_LIST 0)
      math(EXPR count "${count} + 1")
    endwhile()
    list(JOIN ZR_VER_LIST "," ZR_VER_FIELDS)
    list(JOIN ZR_VER_LIST "." ZR_VER_TEXT)
    set(ZR_VER_DESCRIPTION "${PROJECT_DESCRIPTION}")
    set(ZR_VER_TARGET ${target})
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.version)
    # @-fields first, then the module's file name, which is known only at generate time.
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/front/version.rc.in
      ${dir}/version.rc.in @ONLY)
    file(GENERATE OUTPUT ${dir}/version.rc INPUT ${dir}/version.rc.in)
    add_custom_command(OUTPUT ${dir}/version.res.o
      COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${dir}/version.rc -o ${dir}/version.res.o
      DEPENDS ${dir}/version.rc
      COMMENT "Version resource of ${target} (${ZR_VER_TEXT})"
      VERBATIM)
    set_source_files_properties(${dir}/version.res.o PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_sources(${target} PRIVATE ${dir}/version.res.o)
    return()
  endif()

  # POSIX: an ELF note in a dedicated section, from a generated source compiled into the module.
  string(REPLACE "." ";" fields "${version}")
  list(LENGTH fields count)
  if(count LESS 1 OR count GREATER 4)
    message(FATAL_ERROR "zr_add_version_data: '${version}' is not one to four version fields")
  endif()
  set(numbers "")
  foreach(field IN LISTS fields)
    if(NOT field MATCHES "^[0-9]+$" OR field GREATER 65535)
      message(FATAL_ERROR "zr_add_version_data: field '${field}' of '${version}' is not 0..65535")
    endif()
    math(EXPR field "${field}")  # no leading zeros: C++ would read them as octal
    list(APPEND numbers ${field})
  endforeach()
  set(fields ${numbers})
  while(count LESS 4)
    list(APPEND fields 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN fields ", " ZR_VER_FIELDS)
  list(JOIN fields "." ZR_VER_TEXT)
  string(REPLACE "\\" "\\\\" ZR_VER_DESCRIPTION_C "${PROJECT_DESCRIPTION}")
  string(REPLACE "\"" "\\\"" ZR_VER_DESCRIPTION_C "${ZR_VER_DESCRIPTION_C}")
  set(ZR_VER_TARGET ${target})
  set(note ${CMAKE_CURRENT_BINARY_DIR}/${target}.version/version_note.cpp)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/platform/posix/module/version_note.cpp.in
    ${note} @ONLY)
  target_sources(${target} PRIVATE ${note})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src/platform)
endfunction()
