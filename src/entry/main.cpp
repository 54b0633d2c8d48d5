/*
 * Hands the whole program to halvane_lib::run.
 */
#include "lib/run.hpp"

int main() { halvane_lib::run(); }
