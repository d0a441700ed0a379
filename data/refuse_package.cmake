# Run by cpack before it builds the package when dpkg-shlibdeps was not found
# at configure time: a package built then would not depend on the libraries
# the program links (libxdo3, libstdc++6, ...).
message(FATAL_ERROR "dpkg-shlibdeps is missing, so the package would lack its library dependencies: "
                    "install dpkg-dev (./run.sh --package does), then run cmake again")
