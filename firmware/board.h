// SPDX-License-Identifier: Apache-2.0
// What the test images need of the emulated board: text out and exit
// through semihosting, an instruction count from a hardware timer, and a
// painted stack.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void fw_print(const char* text);
// Appends to a line buffer; fw_line_end prints and clears it.
void fw_put(const char* text);
void fw_put_u64(uint64_t value);
void fw_put_hex64(uint64_t value);
void fw_line_end(void);
__attribute__((noreturn)) void fw_exit(int failed);

// Timer ticks since fw_timer_start (the board's 32-bit down counter).
void fw_timer_start(void);
uint32_t fw_timer_now(void);
// Instructions per timer tick, measured on a loop of known length (under
// -icount shift=0 every instruction advances the clock by 1 ns).
uint32_t fw_calibrate(void);

// Fills the stack below the caller's frame with a pattern; fw_stack_used
// then gives the bytes below `top` that were written since.
void fw_paint_stack(void);
uint32_t fw_stack_used(uintptr_t top);
uintptr_t fw_stack_pointer(void);

// Sampling profiler: every `ticks` timer ticks the interrupted address is
// kept in fw_samples (at most FW_MAX_SAMPLES).
#define FW_MAX_SAMPLES 65536
extern uint32_t fw_samples[FW_MAX_SAMPLES];
extern uint32_t fw_sample_count;
void fw_profile_start(uint32_t ticks);
void fw_profile_stop(void);

#ifdef __cplusplus
}
#endif
