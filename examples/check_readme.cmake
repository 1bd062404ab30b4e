# Checks that README.md shows each of these files verbatim, as a fenced block
# of the given language, so the README always holds the code that is built,
# run and tested.
set(shown_files
  cpp examples/quickstart.cpp
  text examples/quickstart.out
  cpp examples/follow_feed.cpp
  text examples/follow_feed.out
  cmake examples/consumer/CMakeLists.txt
  sh examples/consumer/install_and_consume.sh
)
file(READ "${SOURCE_DIR}/README.md" readme)
while(shown_files)
  list(POP_FRONT shown_files language file)
  file(READ "${SOURCE_DIR}/${file}" contents)
  string(FIND "${readme}" "\n```${language}\n${contents}```\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md does not show ${file} as it stands: copy the file's text "
                        "unchanged into its ```${language} block")
  endif()
endwhile()
