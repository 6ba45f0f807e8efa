// SPDX-License-Identifier: Apache-2.0
// libnb57 is made of the codec's static libraries, linked whole; this file
// only gives the shared library target a source of its own.
