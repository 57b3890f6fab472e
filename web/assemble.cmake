# Puts the page together: page.html with its styles, its script, the
# worker's script and the emscripten module inlined (cmake -P).
file(READ ${SOURCE}/page.html page)
file(READ ${SOURCE}/page.css styles)
file(READ ${SOURCE}/page.js script)
file(READ ${SOURCE}/worker.js worker)
file(READ ${MODULE} module)
# An inlined script ends at the first "</script", and "<!--" in it changes
# how the parser looks for that end: none of the parts may hold either.
foreach(part script worker module)
  string(FIND "${${part}}" "</script" at)
  string(FIND "${${part}}" "<!--" comment)
  if(NOT comment EQUAL -1)
    set(at ${comment})
  endif()
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the ${part} holds \"</script\" or \"<!--\" and cannot be inlined")
  endif()
endforeach()
string(REPLACE "/*@STYLES@*/" "${styles}" page "${page}")
string(REPLACE "/*@WORKER@*/" "${module}\n${worker}" page "${page}")
string(REPLACE "/*@SCRIPT@*/" "${script}" page "${page}")
file(WRITE ${OUTPUT}.tmp "${page}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
