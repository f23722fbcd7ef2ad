// zorv: the desktop program.

#include "shell/shell.hpp"

int main(int argc, char** argv) {
    return zorv_app::shell::desktop_main(argc, argv, {.page = zorv_app::shell::embedded_page(), .report = {}});
}
