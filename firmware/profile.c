// SPDX-License-Identifier: Apache-2.0
// The profile image's sampling profiler: SysTick interrupts at a fixed
// instruction interval (the emulator's clock counts instructions), each
// keeping the address it interrupted.
#include <stdint.h>

#include "board.h"

#define SYST ((volatile uint32_t*)0xE000E010u)
uint32_t fw_samples[FW_MAX_SAMPLES];
uint32_t fw_sample_count;

void fw_profile_sample(uint32_t pc) {
  if (fw_sample_count < FW_MAX_SAMPLES) fw_samples[fw_sample_count++] = pc;
}

// The exception frame's return address is its seventh word.
__attribute__((naked)) void fw_systick_handler(void) {
  __asm__ volatile("mov r0, sp\n\tldr r0, [r0, #24]\n\tb fw_profile_sample");
}

void fw_profile_start(uint32_t ticks) {
  SYST[1] = ticks - 1u;  // RVR
  SYST[2] = 0;           // CVR
  SYST[0] = 7;           // CSR: processor clock, interrupt, enable
}
void fw_profile_stop(void) { SYST[0] = 0; }

