# Checks that the documentation shows each of these files verbatim, as a
# fenced block of the given language on the given page, so that the pages
# always hold the code that is built, run and tested.
set(shown_files
  docs/library.md cpp examples/quickstart.cpp
  docs/library.md text examples/quickstart.out
  docs/change-feed.md cpp examples/follow_feed.cpp
  docs/change-feed.md text examples/follow_feed.out
  docs/install.md cmake examples/consumer/CMakeLists.txt
  docs/install.md sh examples/consumer/install_and_consume.sh
)
while(shown_files)
  list(POP_FRONT shown_files page language file)
  file(READ "${SOURCE_DIR}/${page}" text)
  file(READ "${SOURCE_DIR}/${file}" contents)
  string(FIND "${text}" "\n```${language}\n${contents}```\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${page} does not show ${file} as it stands: copy the file's text "
                        "unchanged into its ```${language} block")
  endif()
endwhile()
