// SPDX-License-Identifier: Apache-2.0
// The library's own version, as the build's generated header states it: a
// program compiled against other headers can compare the two at run time.
#include "nb57/version.h"

extern "C" const char* nb57_version_string(void) { return NB57_VERSION_STRING; }

extern "C" uint32_t nb57_version_number(void) { return NB57_VERSION_NUMBER; }
