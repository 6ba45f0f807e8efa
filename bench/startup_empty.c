/* SPDX-License-Identifier: Apache-2.0 */
/* A program that does nothing but link libnb57 (shared): the start-up floor
   of any program that uses the library, for bench/startup.py. */
#include "nb57/version.h"

int main(void) { return nb57_version_string() != 0 ? 0 : 1; }
