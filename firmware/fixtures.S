/* SPDX-License-Identifier: Apache-2.0 */
/* The golden fixtures (tests/data), linked into the image as constants. */
  .section .rodata.fixtures, "a"
  .macro fixture name
  .balign 4
  .global fixture_\name
fixture_\name:
  .incbin "\name\().raw"
  .global fixture_\name\()_end
fixture_\name\()_end:
  .endm
  fixture speech_low
  fixture speech_high
  fixture two_voices
  fixture pitch_glide
  fixture speech_noise
