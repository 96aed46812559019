# The window wizard. Placeholder until the windows exist.
find_package(Qt5 REQUIRED COMPONENTS Widgets)
add_library(korvana_gui STATIC src/gui_app/gui_app.cpp)
target_link_libraries(korvana_gui PUBLIC korvana_core Qt5::Widgets)
