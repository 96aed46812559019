# The window wizard: five windows, their forms and their shared look. The
# forms are Qt Designer files (designs/*.ui) that uic turns into the Ui_
# classes; the window classes include them as "ui_NAME.h".
find_package(Qt5 5.15 REQUIRED COMPONENTS Widgets)

add_library(korvana_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gui_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/look.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Result.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/designs/Input.ui
  ${CMAKE_CURRENT_LIST_DIR}/designs/Ask.ui
  ${CMAKE_CURRENT_LIST_DIR}/designs/ProgressBar.ui
  ${CMAKE_CURRENT_LIST_DIR}/designs/Result.ui
  ${CMAKE_CURRENT_LIST_DIR}/designs/Error.ui
)
set_target_properties(korvana_gui PROPERTIES
  AUTOMOC ON
  AUTOUIC ON
  AUTOUIC_SEARCH_PATHS ${CMAKE_CURRENT_LIST_DIR}/designs)
# The generated ui_*.h, for the window tests that include the window classes.
target_include_directories(korvana_gui PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/korvana_gui_autogen/include)
target_link_libraries(korvana_gui PUBLIC korvana_stages Qt5::Widgets)
