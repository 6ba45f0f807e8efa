// SPDX-License-Identifier: Apache-2.0
// Prints src/encoder/encoder_tables_data.cpp: the encoder's fixed tables as
// encoder_tables_compute works them out, floats as exact hexadecimal
// literals.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "encoder/encoder_tables.h"

namespace {

// Computes the encoder's tables once and prints them to standard output as C++ source for a
// constant EncoderTables. Each helper writes one brace-enclosed array, and main puts them between
// the opening and the end of the definition. Floats are written with %a and an f suffix, which
// loses no bits but needs finite values, since an infinity would come out as text that is no
// literal.
void print_floats(const char* name, const float* v, int n) {
  std::printf("    // %s\n    {", name);
  for (int i = 0; i < n; ++i) {
    std::printf("%s%af,", i % 6 == 0 ? "\n        " : " ", static_cast<double>(v[i]));
  }
  std::printf("\n    },\n");
}

// Same layout as print_floats, but with sixteen values to a line. The cast gives %d the int it
// expects, whatever type std::int32_t stands for.
void print_ints(const char* name, const std::int32_t* v, int n) {
  std::printf("    // %s\n    {", name);
  for (int i = 0; i < n; ++i) std::printf("%s%d,", i % 16 == 0 ? "\n        " : " ", static_cast<int>(v[i]));
  std::printf("\n    },\n");
}

}  // namespace

int main() {
  auto t = std::make_unique<nb57::EncoderTables>();
  nb57::encoder_tables_compute(t.get());
  std::printf(
      "// SPDX-License-Identifier: Apache-2.0\n"
      "// Printed by nb57_encoder_tables_gen (tests/encoder/encoder_tables_gen.cpp)\n"
      "// from encoder_tables_compute: edit the formulas, not these values.\n"
      "#include \"encoder/encoder_tables.h\"\n\n"
      "namespace nb57 {\n\n"
      "alignas(64) constinit const EncoderTables kEncoderTables = {\n");
  // The initialiser has no member names, so these calls must follow the order in which
  // EncoderTables declares its arrays. The counts matter too: one that is too small would still
  // compile, with the rest of the array set to zero.
  print_floats("halfWindow221", t->halfWindow221, 111);
  print_floats("halfWindow241", t->halfWindow241, 121);
  print_floats("halfWindow261", t->halfWindow261, 131);
  print_ints("fineOffset", t->fineOffset, nb57::kFineWindowSlots);
  print_floats("fineWindow", t->fineWindow, nb57::kFineWindowValues);
  print_floats("lpcWindow", t->lpcWindow, 180);
  print_floats("lagWeights", t->lagWeights, nb57::kLagCount);
  print_ints("narrowRangeStart", t->narrowRangeStart, nb57::kLagCount);
  print_ints("narrowRangeCount", t->narrowRangeCount, nb57::kLagCount);
  print_ints("wideRangeStart", t->wideRangeStart, nb57::kLagCount);
  print_ints("wideRangeCount", t->wideRangeCount, nb57::kLagCount);
  std::printf("};\n\n}  // namespace nb57\n");
  return 0;
}
