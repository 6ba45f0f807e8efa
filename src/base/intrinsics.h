// SPDX-License-Identifier: Apache-2.0
// Which vector instruction sets the codec's hand-written paths may use.
// Every such path stands beside a plain one that gives the same bits; a
// build with NB57_DISABLE_INTRINSICS (the CMake option) compiles only the
// plain ones, as a processor without SSE would.
#pragma once

#if defined(__SSE__) && !defined(NB57_DISABLE_INTRINSICS)
#define NB57_USE_SSE 1
#else
#define NB57_USE_SSE 0
#endif

#if defined(__SSE2__) && !defined(NB57_DISABLE_INTRINSICS)
#define NB57_USE_SSE2 1
#else
#define NB57_USE_SSE2 0
#endif
