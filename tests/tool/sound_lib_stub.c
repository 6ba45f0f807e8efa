/* SPDX-License-Identifier: Apache-2.0 */
/* Stands in for libsndfile.so.1 and libsoxr.so.0 in the tool's tests: a
   library that loads, with only the first function nb57 looks up in each. */
int sf_open_fd(void);
int soxr_create(void);

int sf_open_fd(void) { return 0; }
int soxr_create(void) { return 0; }
