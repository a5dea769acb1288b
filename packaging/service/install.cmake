# What the zorvi-service Debian package installs: a CPack component of its
# own, left out of `cmake --install` and of the desktop's packages
# (EXCLUDE_FROM_ALL). Included where the zorvi-service target is made.
install(TARGETS zorvi-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT service EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/service/zorvi-service.service"
        DESTINATION lib/systemd/system COMPONENT service EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/service/config" DESTINATION /etc/zorvi-service
        COMPONENT service EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_SOURCE_DIR}/service/README.md" DESTINATION share/doc/zorvi-service
        COMPONENT service EXCLUDE_FROM_ALL)

