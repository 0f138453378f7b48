// The program's entry point.
#include "driver/main_entry.h"

int main(int argc, char** argv) { return VendrixMain(argc, argv); }
