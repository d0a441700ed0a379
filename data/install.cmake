# Runs at install time, so that the paths inside the launcher, the unit and
# the autostart entry are those of the prefix actually installed to (a
# package's /usr as well as a build's /usr/local).
set(SWIPEDRAG_INSTALLED_BINARY "${CMAKE_INSTALL_PREFIX}/${SWIPEDRAG_BINDIR}/swipedrag")
set(SWIPEDRAG_INSTALLED_LAUNCHER "${CMAKE_INSTALL_PREFIX}/${SWIPEDRAG_BINDIR}/swipedrag-session")
set(SWIPEDRAG_INSTALLED_CHECK "${CMAKE_INSTALL_PREFIX}/${SWIPEDRAG_CHECK_DIR}/swipedrag-check")
if(IS_ABSOLUTE "${SWIPEDRAG_UDEV_RULES_DESTINATION}")
  set(SWIPEDRAG_INSTALLED_UDEV_RULE "${SWIPEDRAG_UDEV_RULES_DESTINATION}/70-swipedrag-touchpad.rules")
else()
  set(SWIPEDRAG_INSTALLED_UDEV_RULE "${CMAKE_INSTALL_PREFIX}/${SWIPEDRAG_UDEV_RULES_DESTINATION}/70-swipedrag-touchpad.rules")
endif()
configure_file("${SWIPEDRAG_DATA_DIR}/swipedrag-session.in" "${SWIPEDRAG_GENERATED_DIR}/swipedrag-session" @ONLY)
configure_file("${SWIPEDRAG_DATA_DIR}/swipedrag.service.in" "${SWIPEDRAG_GENERATED_DIR}/swipedrag.service" @ONLY)
configure_file("${SWIPEDRAG_DATA_DIR}/swipedrag.desktop.in" "${SWIPEDRAG_GENERATED_DIR}/swipedrag.desktop" @ONLY)
