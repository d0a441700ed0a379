# Run by cpack before it builds the package. Without dpkg-shlibdeps, CPack
# leaves the libraries the program links (libxdo3, libstdc++6, ...) out of
# Depends with no more than a note, and the package then fails to start where
# they are missing. So no package is built then.
find_program(SWIPEDRAG_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT SWIPEDRAG_DPKG_SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps is missing, so the package would lack its library dependencies: "
                      "install dpkg-dev (./run.sh --package does)")
endif()
