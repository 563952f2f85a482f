# The release's notes, both ways: notes-with-provenance.md for a release whose ZIP carries a signed
# build provenance, and notes-without-provenance.md for one GitHub signs none for (a private
# repository whose owner lacks GitHub Enterprise Cloud). The publish job attaches the one that
# holds; each says how to check the download.
#   cmake -DTAG=v1.0.0 -DPACKAGE_DIR=build/vs2026 -DREPOSITORY=owner/personlist -P cmake/release_notes.cmake
cmake_minimum_required(VERSION 3.22)
foreach(required IN ITEMS TAG PACKAGE_DIR REPOSITORY)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "release_notes.cmake needs -D${required}=...")
  endif()
endforeach()
string(REGEX REPLACE "^v" "" version "${TAG}")
set(zip "personlist-${version}-win64.zip")

set(built "personlist.exe for Windows x64, built with MSVC by this repository's release workflow from the commit the tag ${TAG} names.")
set(sum "Check the download against ${zip}.sha256: certutil -hashfile ${zip} SHA256 in a command prompt, or Get-FileHash ${zip} -Algorithm SHA256 in PowerShell, must print the sum it holds.")
set(provenance "That this workflow built it is shown by its signed build provenance: gh attestation verify ${zip} -R ${REPOSITORY}")
set(none "This release carries no build provenance: GitHub signs one only for a public repository, or one whose owner has GitHub Enterprise Cloud. The checksum shows only that the ZIP is the one on this page.")

# One paragraph a line, each ending in a line feed alone, on every host.
file(CONFIGURE OUTPUT "${PACKAGE_DIR}/notes-with-provenance.md" CONTENT "@built@\n\n@sum@\n\n@provenance@\n"
     @ONLY NEWLINE_STYLE LF)
file(CONFIGURE OUTPUT "${PACKAGE_DIR}/notes-without-provenance.md" CONTENT "@built@\n\n@sum@\n\n@none@\n"
     @ONLY NEWLINE_STYLE LF)
message(STATUS "The release's notes, with a build provenance and without, in ${PACKAGE_DIR}")
