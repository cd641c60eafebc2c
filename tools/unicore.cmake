# The Unicode tables that the utf8 module serves, generated from the
# Unicode Character Database of the unicode-data package into the build
# tree's library directory (never into the source tree).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUON_UCD_DIR "/usr/share/unicode" CACHE PATH "Unicode Character Database files")
set(QUON_UNICORE_DIR "${QUON_BUILD_LIB}/unicore")
set(QUON_UNICORE_STAMP "${QUON_UNICORE_DIR}/Index.txt")
add_custom_command(OUTPUT ${QUON_UNICORE_STAMP}
  COMMAND ${CMAKE_COMMAND} -E remove_directory ${QUON_UNICORE_DIR}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gen-unicore.py ${QUON_UCD_DIR} ${QUON_UNICORE_DIR}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gen-unicore.py ${QUON_UCD_DIR}/UnicodeData.txt
  COMMENT "Unicode tables"
  VERBATIM)
add_custom_target(quon_unicore ALL DEPENDS ${QUON_UNICORE_STAMP})
install(DIRECTORY ${QUON_UNICORE_DIR} DESTINATION lib/quon5/${PROJECT_VERSION})
