// Test support for the server exchange: tests that must run under another locale environment.
//
// The narrow codeset is read once per process, at load. A test suite whose name starts with
// "InChild" runs only in a child: the test program starts itself again with LC_ALL set and a
// filter selecting that suite, and the parent test checks the child's exit code.
#pragma once

#include <string>

namespace ztest {

// For main(), after InitGoogleTest: outside a child, leaves the InChild suites out.
void leaveChildSuitesOut();

// Whether the C library can load the locale.
bool localeInstalled(const std::string& locale);

// Runs the test program's suite `suite` in a child with LC_ALL=locale (and no other LC_* or
// LANG). Returns the child's exit code, or -1 when it could not start or was killed.
int runSuiteInChild(const std::string& suite, const std::string& locale);

}  // namespace ztest
