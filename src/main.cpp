#include "shell/run.hpp"

int main(int argc, char** argv) { return tw::run(argc, argv); }
