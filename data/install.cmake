# Runs at install time, so that the paths inside the unit and the autostart
# file are those of the prefix actually installed to (a package's /usr as
# well as a build's /usr/local).
set(SWIPEDRAG_INSTALLED_BINARY "${CMAKE_INSTALL_PREFIX}/bin/swipedrag")
configure_file("${SWIPEDRAG_DATA_DIR}/swipedrag.service.in" "${SWIPEDRAG_GENERATED_DIR}/swipedrag.service" @ONLY)
configure_file("${SWIPEDRAG_DATA_DIR}/swipedrag.desktop.in" "${SWIPEDRAG_GENERATED_DIR}/swipedrag.desktop" @ONLY)
