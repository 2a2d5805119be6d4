# Turns framlet's (FRAMLET) conversion of a listing of data/ (IN_LST) and the
# listing's symbol table into a C++ source (OUT) that kelmo carries: the
# words of the program in load order and the labels it needs.  NAME (xfer,
# the transfer program, by default; xdisk, its disk driver part) names the
# arrays, HEADER the header that declares them and LABELS the labels.
# Octal numbers stay octal: they are written as C++ octal literals.
if(NOT NAME)
  set(NAME xfer)
  set(HEADER console/xfer_image.h)
  set(LABELS XFER XFBUF XFSTK XFBOOT XFBCMD XFTOP XFBUFW BDUMP BSENDC XFJKEY)
endif()
string(TOUPPER "${NAME}" UPPER)
execute_process(COMMAND "${FRAMLET}" "${IN_LST}" -l -n OUTPUT_FILE "${OUT}.cmd"
                RESULT_VARIABLE converted)
if(NOT converted EQUAL 0)
  message(FATAL_ERROR "framlet could not convert ${IN_LST}")
endif()
file(STRINGS "${OUT}.cmd" cmd_lines)
set(words "")
foreach(line IN LISTS cmd_lines)
  if(line MATCHES "^([0-7]+)/([0-7]+)")
    string(APPEND words "    {true, 0${CMAKE_MATCH_1}, 0${CMAKE_MATCH_2}},\n")
  elseif(line MATCHES "^([0-7]+)")
    string(APPEND words "    {false, 0, 0${CMAKE_MATCH_1}},\n")
  endif()
endforeach()
file(READ "${IN_LST}" listing)
string(FIND "${listing}" "Symbol table" at)
if(at LESS 0)
  message(FATAL_ERROR "${IN_LST}: no symbol table")
endif()
string(SUBSTRING "${listing}" ${at} -1 symbols)
set(labels "")
foreach(name IN LISTS LABELS)
  if(NOT symbols MATCHES "[ \n]${name} *= *([0-7]+)")
    message(FATAL_ERROR "${IN_LST}: no symbol ${name}")
  endif()
  string(APPEND labels "    0${CMAKE_MATCH_1},  // ${name}\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by tools/cmake/embed_xfer.cmake from data/${NAME}.lst; do not edit.
#include \"${HEADER}\"

const XferListedWord ${NAME}_listed_words[] = {
${words}};
const size_t ${NAME}_listed_count = sizeof ${NAME}_listed_words / sizeof ${NAME}_listed_words[0];
const uint32_t ${NAME}_listed_labels[${UPPER}_LABEL_COUNT] = {
${labels}};
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
