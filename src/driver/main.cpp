/*
 * Passes the process's arguments straight on to RunVarnock.
 */
#include "driver/run.h"

int main(int argc, char** argv) { varnock::RunVarnock(argc, argv); }
