// The body of main, kept in the driver library so that tests can reach the
// same start-up path.
#ifndef VENDRIX_DRIVER_MAIN_ENTRY_H_
#define VENDRIX_DRIVER_MAIN_ENTRY_H_

int VendrixMain(int argc, char** argv);

#endif  // VENDRIX_DRIVER_MAIN_ENTRY_H_
