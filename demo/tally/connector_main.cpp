// The stand-alone Tally connector, for installations without an engine.

#include "connector.hpp"

int main(int argc, char** argv) { return zv::demo::tally::run_connector(argc - 1, argv + 1); }
