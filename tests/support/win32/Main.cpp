// The main of the Windows test programs: the main thread is a single-threaded apartment, as a
// tab's thread is in the browser; a program started by a test shares that test's registry; and
// a crash ends the program with its report rather than waiting on a dialog nobody answers.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include "support/TempRegistry.h"

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  if (FAILED(CoInitialize(nullptr))) return 1;
  JoinInheritedRegistry();
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}
