#pragma once
// How many rounds a soak test runs. QOD_SOAK_ROUNDS (a whole number from 1) caps every soak, so
// that ./test.sh quick and the sanitizer stages run a few rounds of each; unset (as in the plain
// stage of the full run), or not such a number, every round runs.
#include <cstdlib>

inline int SoakRounds(int all) {
  const char* text = std::getenv("QOD_SOAK_ROUNDS");
  if (text == nullptr || *text == '\0') return all;
  char* end = nullptr;
  const long rounds = std::strtol(text, &end, 10);
  if (*end != '\0' || rounds < 1) return all;
  return rounds < all ? static_cast<int>(rounds) : all;
}
