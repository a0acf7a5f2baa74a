# Writes a gzipped manual page (gzip -9n, as Debian wants it):
#
#   cmake -DPAGE=TEMPLATE -DVERSION=V -DRELEASE_DATE=D [-DUSAGE_OF=PROGRAM]
#         -DOUTPUT=FILE.gz -P manpage.cmake
#
# @VERSION@ and @RELEASE_DATE@ in the template become V and D. With
# USAGE_OF, @USAGE@ becomes the program's own usage (`PROGRAM --help`) in
# roff, so the manual says what the program says. The usage reads:
#
#   用法：SYNOPSIS                 -> the 概述 section
#         SYNOPSIS (6 blanks)
#   (a blank line)
#   text                           -> the 描述 section, then paragraphs
#   HEADING：                      -> a section
#     TAG      (2 blanks)          -> a tagged paragraph, when the next
#           TEXT (8 blanks)           line is indented by 8
#     TEXT     (2 blanks otherwise) -> text
cmake_minimum_required(VERSION 3.25)

# Text to roff: backslashes and minus signs escaped, a leading dot or
# quote kept from being read as a request, break points after Chinese
# punctuation.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  # groff breaks lines only at blanks, and Chinese has none: a line may
  # break after Chinese punctuation too.
  string(REGEX REPLACE "(，|；|、|。|：)" "\\1\\\\:" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${PAGE}" page)
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@RELEASE_DATE@" "${RELEASE_DATE}" page "${page}")
if(DEFINED USAGE_OF)
  execute_process(COMMAND "${USAGE_OF}" --help OUTPUT_VARIABLE usage RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT usage MATCHES "^用法：")
    message(FATAL_ERROR "${USAGE_OF} --help gave no usage (status ${status})")
  endif()
  # The lines, one at a time (no list: the text holds brackets).
  set(lines_left "${usage}")
  set(roff "")
  set(state synopsis)
  set(previous_tag "")
  while(NOT lines_left STREQUAL "")
    string(FIND "${lines_left}" "\n" end)
    if(end EQUAL -1)
      set(line "${lines_left}")
      set(lines_left "")
    else()
      string(SUBSTRING "${lines_left}" 0 ${end} line)
      math(EXPR next "${end} + 1")
      string(SUBSTRING "${lines_left}" ${next} -1 lines_left)
    endif()
    # The next line decides whether a 2-blank line is a tag.
    string(FIND "${lines_left}" "\n" next_end)
    string(SUBSTRING "${lines_left}" 0 ${next_end} next_line)

    if(line MATCHES "^用法：(.*)$")
      roff_text("${CMAKE_MATCH_1}" text)
      string(APPEND roff ".SH 概述\n.nf\n${text}\n")
    elseif(state STREQUAL "synopsis" AND line MATCHES "^      ([^ ].*)$")
      roff_text("${CMAKE_MATCH_1}" text)
      string(APPEND roff "${text}\n")
    elseif(line STREQUAL "")
      if(state STREQUAL "synopsis")
        string(APPEND roff ".fi\n")
        set(state description)
      else()
        set(state paragraph)
      endif()
    elseif(line MATCHES "^([^ ].*)：$")
      string(APPEND roff ".SH ${CMAKE_MATCH_1}\n")
      set(state section)
    elseif(line MATCHES "^  [^ ]" AND next_line MATCHES "^        [^ ]")
      string(SUBSTRING "${line}" 2 -1 tag)
      roff_text("${tag}" text)
      string(APPEND roff ".TP\n\\fB${text}\\fR\n")
    elseif(line MATCHES "^ *([^ ].*)$")
      roff_text("${CMAKE_MATCH_1}" text)
      if(state STREQUAL "description")
        string(APPEND roff ".SH 描述\n")
        set(state section)
      elseif(state STREQUAL "paragraph")
        string(APPEND roff ".PP\n")
        set(state section)
      endif()
      string(APPEND roff "${text}\n")
    endif()
  endwhile()
  string(REPLACE "@USAGE@" "${roff}" page "${page}")
endif()

get_filename_component(directory "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}")
string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${plain} failed")
endif()
