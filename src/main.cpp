/*
 * Starts the application with the GTK page assets and shell, and returns its result as the exit
 * code.
 */
#include "app/run.hpp"
#include "window/gtk/gtk_shell.hpp"
#include "window/gtk/page_assets.hpp"

int main(int argc, char** argv) {
  return app::run(argc, argv, window::gtk::page_assets(), window::gtk::run_gtk_shell);
}
