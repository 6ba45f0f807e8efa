/* SPDX-License-Identifier: Apache-2.0 */
/* The emulator's Cortex-M4 board (mps2-an386): code and constants in the
   4 MiB SSRAM at 0 (standing in for flash), data, stack and arena in the
   SSRAM at 0x20000000. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
}
ENTRY(reset_handler)
STACK_BYTES = 64K;

SECTIONS
{
  .text : {
    KEEP(*(.vectors))
    *(.text .text.*)
    KEEP(*(.init)) KEEP(*(.fini))
  } > FLASH
  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx* .gnu.linkonce.armexidx.*) __exidx_end = .; } > FLASH
  /* Thread-local data: its image is copied to fw_tls_block at reset. */
  .tdata : { __tdata_start = .; *(.tdata .tdata.*) __tdata_end = .; } > FLASH
  .tbss : { *(.tbss .tbss.*) } > FLASH
  __tls_bytes = SIZEOF(.tdata) + SIZEOF(.tbss);
  __tdata_bytes = SIZEOF(.tdata);

  .data : ALIGN(8) {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(8);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);
  .bss (NOLOAD) : ALIGN(8) {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > RAM
  /* The codec's arena in the footprint images. */
  .arena (NOLOAD) : ALIGN(16) { *(.arena) } > RAM
  .stack (NOLOAD) : ALIGN(8) {
    __stack_limit = .;
    . = . + STACK_BYTES;
    __stack_top = .;
  } > RAM
}
