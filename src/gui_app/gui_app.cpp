#include "gui_app/gui_app.h"

#include <iostream>

void start_gui_app(int&, char**)
{
    std::cout << "The window mode is not built yet; use -i for the console." << std::endl;
}
