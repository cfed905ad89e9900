// dbftool: shows and creates dBase tables from the command line; a thin layer over the engine.
#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"dbftool: inspect and create dBase tables (.dbf)"};
  app.require_subcommand(1);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
