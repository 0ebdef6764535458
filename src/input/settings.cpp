/*
 * Defines mutable program-wide settings, each starting empty, zero or false, except chi_wbc at
 * 1.0.
 */
#include "input/input.h"

namespace quellix {

std::string dataFileName;
std::string descriptionFileName;
std::string sampleFileName;
int m = 0;
int n = 0;
double chi_wbc = 1.0;
int threadCount = 0;
bool consensusRequested = false;
bool htmlRequested = false;

}  // namespace quellix
