// SPDX-License-Identifier: Apache-2.0
// Counters of the doubles image (doubles.c).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Holds the tallies that golden_image.cpp reads back: it sets fw_double_phase around each frame
// call, then prints totals by phase and the sites with calls.
enum { FW_DADD, FW_DSUB, FW_DMUL, FW_DDIV, FW_DCMP, FW_CONVERT, FW_LIBM, FW_DOUBLE_OPS };
#define FW_PHASES 3
#define FW_SITES 1024

struct FwDoubleSite {
  uintptr_t caller;
  uint32_t phase;
  uint32_t op;
  uint32_t calls;
};

extern uint32_t fw_double_phase;
extern uint32_t fw_double_counts[FW_PHASES][FW_DOUBLE_OPS];
extern struct FwDoubleSite fw_double_sites[FW_SITES];

#ifdef __cplusplus
}
#endif
