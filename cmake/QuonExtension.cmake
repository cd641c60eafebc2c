# quon_extension(<Dist-Name> SOURCES <file>... [MODULE <Package::Name>]
#                [LIBRARIES <lib>...] [LIBRARY_TREE <dir>] [CONSTANTS <list>]
#                [NO_INSTALL])
#
# Builds the native half of one extension, found in the calling directory
# (ext/<Dist-Name>/ by convention), as a MODULE library named
# auto/<Package/Name>/<Name>.so inside the library tree, copies its script
# half (lib/**/*.qm) beside it, installs both, and registers its script
# tests (t/*.qn, compared like tests/scripts).
#
# The library is not linked against quon: its Quon_, QuonIO_ and QN_
# references bind to the running interpreter, which exports them.
# MODULE defaults to the dist name with "-" read as "::"; LIBRARY_TREE
# defaults to the build's own library tree, which quon searches by itself;
# a tree elsewhere is put on the tests' search path through QUON5LIB.
# CONSTANTS names the extension's constants list: tools/gen-xsconst.py
# turns it into "xsconst_tables.h" (the tables of src/xsconst.h, with
# this machine's values), which the sources include.
# LIBRARIES are linked into the native half (a system library it wraps).
# Code that several extensions share lives in ext/common/ (QUON_EXT_COMMON),
# which is on every extension's include path; an extension that uses a
# shared source lists it as ${QUON_EXT_COMMON}/<file>.
set(QUON_EXT_COMMON "${CMAKE_CURRENT_LIST_DIR}/../ext/common")
cmake_path(NORMAL_PATH QUON_EXT_COMMON)
function(quon_extension dist)
  cmake_parse_arguments(EXT "NO_INSTALL" "MODULE;LIBRARY_TREE;CONSTANTS" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT EXT_SOURCES)
    message(FATAL_ERROR "quon_extension(${dist}): no SOURCES")
  endif()
  if(NOT EXT_MODULE)
    string(REPLACE "-" "::" EXT_MODULE "${dist}")
  endif()
  if(NOT EXT_LIBRARY_TREE)
    set(EXT_LIBRARY_TREE "${QUON_BUILD_LIB}")
  endif()
  string(REPLACE "::" "/" path "${EXT_MODULE}")
  get_filename_component(leaf "${path}" NAME)
  string(MAKE_C_IDENTIFIER "quon_ext_${dist}" target)
  # Installed trees: native halves under the architecture directory,
  # script halves under the version directory, both on quon's @INC.
  file(RELATIVE_PATH version_dest "${CMAKE_INSTALL_PREFIX}" "${QUON_INSTALL_LIB}/${PROJECT_VERSION}")
  set(arch_dest "${version_dest}/x86_64-linux")

  # The native half.
  add_library(${target} MODULE ${EXT_SOURCES})
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:quoncore,INTERFACE_INCLUDE_DIRECTORIES>
                             "${QUON_EXT_COMMON}")
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:quoncore,INTERFACE_COMPILE_DEFINITIONS>)
  # Generated headers of the interpreter must exist before these compile.
  add_dependencies(${target} quoncore)
  if(EXT_LIBRARIES)
    target_link_libraries(${target} PRIVATE ${EXT_LIBRARIES})
  endif()
  if(EXT_CONSTANTS)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(tables "${CMAKE_CURRENT_BINARY_DIR}/xsconst_tables.h")
    add_custom_command(OUTPUT "${tables}"
      COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/tools/gen-xsconst.py"
              --cxx "${CMAKE_CXX_COMPILER}" --flag=-std=c++20 "--flag=-I${CMAKE_CURRENT_SOURCE_DIR}"
              --list "${CMAKE_CURRENT_SOURCE_DIR}/${EXT_CONSTANTS}" --output "${tables}"
      DEPENDS "${PROJECT_SOURCE_DIR}/tools/gen-xsconst.py" "${CMAKE_CURRENT_SOURCE_DIR}/${EXT_CONSTANTS}"
      COMMENT "Generating the constant tables of ${dist}")
    target_sources(${target} PRIVATE "${tables}")
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME "${leaf}"
    LIBRARY_OUTPUT_DIRECTORY "${EXT_LIBRARY_TREE}/auto/${path}")
  if(NOT EXT_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION "${arch_dest}/auto/${path}")
  endif()

  # The script half.
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE modules CONFIGURE_DEPENDS RELATIVE "${dir}/lib" "${dir}/lib/*.qm")
  set(copies "")
  foreach(rel ${modules})
    set(out "${EXT_LIBRARY_TREE}/${rel}")
    add_custom_command(OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${dir}/lib/${rel}" "${out}"
      DEPENDS "${dir}/lib/${rel}"
      COMMENT "Copying ${rel}")
    list(APPEND copies "${out}")
    if(NOT EXT_NO_INSTALL)
      get_filename_component(subdir "${rel}" DIRECTORY)
      install(FILES "${dir}/lib/${rel}" DESTINATION "${version_dest}/${subdir}")
    endif()
  endforeach()
  add_custom_target(${target}_modules ALL DEPENDS ${copies})
  add_dependencies(${target} ${target}_modules)

  # The tests.
  file(GLOB_RECURSE scripts CONFIGURE_DEPENDS "${dir}/t/*.qn")
  foreach(script ${scripts})
    file(RELATIVE_PATH rel "${dir}/t" "${script}")
    string(REGEX REPLACE "\\.qn$" "" name "${rel}")
    add_test(NAME ext/${dist}/${name}
      COMMAND "${PROJECT_SOURCE_DIR}/tests/run-script-test" $<TARGET_FILE:quon> "${script}")
    if(NOT EXT_LIBRARY_TREE STREQUAL QUON_BUILD_LIB)
      set_tests_properties(ext/${dist}/${name} PROPERTIES ENVIRONMENT "QUON5LIB=${EXT_LIBRARY_TREE}")
    endif()
  endforeach()
endfunction()
